"""The small website: sign-in (by form or by the agent's one-time website-login link), the
account's file list, the registration page and the "get more space" page.
Sessions are cookies naming a session token of the store. Every shown text is HTML-escaped.
Thread: the request's handler thread.
"""

import html
from http.cookies import SimpleCookie

from .authroutes import read_form

COOKIE = "vorel_session"
SESSION_LIFETIME = 24 * 3600


def _page(h, status, title, body, headers=None):
    text = ("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%s</title></head><body>"
            "<h1><a href=\"/\">Vorel</a></h1>%s</body></html>" % (html.escape(title), body))
    all_headers = {"Cache-Control": "no-store"}
    all_headers.update(headers or {})
    h.send_bytes(status, text.encode("utf-8"), "text/html; charset=utf-8", all_headers)


def _session_user(h):
    cookie = SimpleCookie()
    try:
        cookie.load(h.headers.get("Cookie", ""))
    except Exception:
        return None
    morsel = cookie.get(COOKIE)
    row = h.app.store.token("session", morsel.value) if morsel else None
    return row["user_id"] if row else None


def _start_session(h, user):
    session = h.app.store.issue_token("session", user, SESSION_LIFETIME)
    secure = "; Secure" if h.app.base_url.startswith("https:") else ""
    h.send_bytes(303, b"", "text/plain", {
        "Location": "/", "Set-Cookie": "%s=%s; Path=/; HttpOnly; SameSite=Lax%s" % (COOKIE, session, secure)})


def _size(n):
    for unit in ("bytes", "KB", "MB", "GB"):
        if n < 1024 or unit == "GB":
            return "%d %s" % (n, unit) if unit == "bytes" else "%.1f %s" % (n, unit)
        n /= 1024.0


def home(h):
    user = _session_user(h)
    if user is None:
        return _page(h, 200, "Vorel", _sign_in_form() +
                     "<p><a href=\"/register/reg\">Create an account</a></p>")
    store = h.app.store
    account = store.user(user)
    rows = "".join(
        "<tr><td>%s</td><td>%s</td><td><code>%s</code></td></tr>" % (
            html.escape(row["path"]) + ("/" if row["is_folder"] else ""),
            "" if row["is_folder"] else _size(row["size"]),
            "" if row["is_folder"] else html.escape(row["gcid"]))
        for row in store.live_entries(user))
    body = ("<p>Signed in as %s. %s of %s used. <a href=\"/card\">Get more space</a></p>"
            "<form method=\"post\" action=\"/logout\"><button>Sign out</button></form>"
            "<table><tr><th>Path</th><th>Size</th><th>GCID</th></tr>%s</table>"
            % (html.escape(account["email"]), _size(store.space_used(user)), _size(account["quota"]),
               rows or "<tr><td colspan=\"3\">No files yet.</td></tr>"))
    _page(h, 200, "Your files", body)


def _sign_in_form(message=""):
    note = "<p><strong>%s</strong></p>" % html.escape(message) if message else ""
    return ("%s<form method=\"post\" action=\"/login\">"
            "<label>E-mail <input name=\"email\" type=\"email\"></label> "
            "<label>Password <input name=\"password\" type=\"password\"></label> "
            "<button type=\"submit\">Sign in</button></form>" % note)


def login(h):
    form = read_form(h) or {}
    user = h.app.store.check_password(form.get("email"), form.get("password"))
    if user is None:
        return _page(h, 400, "Vorel", _sign_in_form("Wrong e-mail address or password."))
    _start_session(h, user)


def logout(h):
    read_form(h)
    h.send_bytes(303, b"", "text/plain", {
        "Location": "/", "Set-Cookie": "%s=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax" % COOKIE})


def enter(h):
    """The link of the agent's website login: a one-time ticket that becomes a session."""
    row = h.app.store.consume_token("ticket", h.param("ticket"))
    if row is None:
        return _page(h, 400, "Vorel", "<p>This sign-in link has expired or was already used.</p>"
                     + _sign_in_form())
    _start_session(h, row["user_id"])


def _register_form(message=""):
    note = "<p><strong>%s</strong></p>" % html.escape(message) if message else ""
    return ("%s<form method=\"post\" action=\"/register/reg\">"
            "<label>E-mail <input name=\"email\" type=\"email\"></label> "
            "<label>Password <input name=\"password\" type=\"password\"></label> "
            "<button type=\"submit\">Create account</button></form>" % note)


def register_page(h):
    _page(h, 200, "Create a Vorel account", _register_form())


def register(h):
    form = read_form(h) or {}
    email, password = (form.get("email") or "").strip(), form.get("password") or ""
    if "@" not in email or len(email) > 254 or len(password) < 4:
        return _page(h, 400, "Create a Vorel account",
                     _register_form("Enter an e-mail address and a password of at least 4 characters."))
    user = h.app.store.create_user(email, password)
    if user is None:
        return _page(h, 409, "Create a Vorel account",
                     _register_form("An account with this e-mail address exists already."))
    _start_session(h, user)


def card(h):
    user = _session_user(h)
    usage = ""
    if user is not None:
        usage = "<p>You use %s of %s.</p>" % (_size(h.app.store.space_used(user)),
                                            _size(h.app.store.user(user)["quota"]))
    _page(h, 200, "Get more space", usage + "<p>More space is not sold by this test service; an "
          "administrator can raise the quota.</p>")


def download_page(h):
    version, _ = h.app.app_release()
    _page(h, 200, "Vorel for Linux", "<p>Vorel for Linux, version %s.</p>" % html.escape(version))
