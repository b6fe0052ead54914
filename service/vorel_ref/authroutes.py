"""The OAuth2 token endpoint (password, refresh-token and authorization-code grants) and the
authorization page of the code flow with the out-of-band redirect.

Errors follow OAuth2: an object with "error" (and "error_description") and status 400, also for
a wrong client, so that the agent reads the answer rather than treating it as a challenge.
Refresh tokens are not rotated: several refreshes queued with the same one all succeed.
Thread: the request's handler thread.
"""

import html
from urllib.parse import parse_qs

from .httpio import read_body

OOB = "urn:ietf:wg:oauth:2.0:oob"
REFRESH_LIFETIME = 90 * 24 * 3600
CODE_LIFETIME = 600
FORM_LIMIT = 64 * 1024


def read_form(h):
    """The URL-encoded form of the body as a dict of single values (the last one wins)."""
    try:
        text = read_body(h, FORM_LIMIT).decode("utf-8")
    except UnicodeDecodeError:
        return None
    return {key: values[-1] for key, values in parse_qs(text, keep_blank_values=True).items()}


def _oauth_error(h, error, description):
    h.send_json(400, {"error": error, "error_description": description},
                {"Cache-Control": "no-store"})


def token(h):
    app = h.app
    form = read_form(h)
    if form is None:
        return _oauth_error(h, "invalid_request", "the form is not UTF-8")
    grant = form.get("grant_type")
    if not grant:
        return _oauth_error(h, "invalid_request", "grant_type is missing")
    if grant not in ("password", "refresh_token", "authorization_code"):
        return _oauth_error(h, "unsupported_grant_type", "unsupported grant_type %s" % grant)
    client_id = form.get("client_id")
    if client_id != app.client_id or form.get("client_secret") != app.client_secret:
        return _oauth_error(h, "invalid_client", "unknown client or wrong client secret")
    store = app.store
    if grant == "password":
        if not form.get("username") or "password" not in form:
            return _oauth_error(h, "invalid_request", "username and password are required")
        user = store.check_password(form["username"], form["password"])
        if user is None:
            return _oauth_error(h, "invalid_grant", "wrong e-mail address or password")
        refresh = store.issue_token("refresh", user, REFRESH_LIFETIME, client_id)
    elif grant == "refresh_token":
        refresh = form.get("refresh_token")
        if form.get("redirect_uri", OOB) != OOB:
            return _oauth_error(h, "invalid_grant", "redirect_uri does not match")
        row = store.token("refresh", refresh)
        if row is None or row["client_id"] != client_id:
            return _oauth_error(h, "invalid_grant", "unknown or expired refresh token")
        user = row["user_id"]
    else:
        row = store.consume_token("code", form.get("code"))
        if row is None or row["client_id"] != client_id:
            return _oauth_error(h, "invalid_grant", "unknown, used or expired authorization code")
        if form.get("redirect_uri") != row["extra"]:
            return _oauth_error(h, "invalid_grant", "redirect_uri does not match the authorization")
        user = row["user_id"]
        refresh = store.issue_token("refresh", user, REFRESH_LIFETIME, client_id)
    access = store.issue_token("access", user, app.token_lifetime, client_id)
    h.send_json(200, {"access_token": access, "expires_in": int(app.token_lifetime),
                      "refresh_token": refresh, "token_type": "Bearer"},
                {"Cache-Control": "no-store", "Pragma": "no-cache"})


def _page(h, status, title, body):
    text = ("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%s</title></head>"
            "<body><h1>Vorel</h1>%s</body></html>" % (html.escape(title), body))
    h.send_bytes(status, text.encode("utf-8"), "text/html; charset=utf-8",
                 {"Cache-Control": "no-store"})


def _check_request(h, params):
    """An error text when the authorization request is not acceptable, else None."""
    if params.get("client_id") != h.app.client_id:
        return "Unknown application."
    if params.get("response_type") != "code":
        return "Only response_type=code is supported."
    if params.get("redirect_uri") != OOB:
        return "Only the redirect URI %s is supported." % OOB
    return None


def _form(params, message=""):
    hidden = "".join('<input type="hidden" name="%s" value="%s">' % (key, html.escape(params.get(key) or ""))
                     for key in ("response_type", "client_id", "redirect_uri"))
    note = "<p><strong>%s</strong></p>" % html.escape(message) if message else ""
    return ("%s<p>The Vorel agent asks to access your files.</p>"
            "<form method=\"post\" action=\"/auth/0/auth\">%s"
            "<label>E-mail <input name=\"email\" type=\"email\"></label> "
            "<label>Password <input name=\"password\" type=\"password\"></label> "
            "<button type=\"submit\">Allow</button></form>" % (note, hidden))


def auth_page(h):
    params = {key: h.param(key) for key in ("response_type", "client_id", "redirect_uri")}
    problem = _check_request(h, params)
    if problem:
        return _page(h, 400, "Authorization failed", "<p>%s</p>" % html.escape(problem))
    _page(h, 200, "Sign in to Vorel", _form(params))


def auth_submit(h):
    form = read_form(h) or {}
    problem = _check_request(h, form)
    if problem:
        return _page(h, 400, "Authorization failed", "<p>%s</p>" % html.escape(problem))
    user = h.app.store.check_password(form.get("email"), form.get("password"))
    if user is None:
        return _page(h, 400, "Sign in to Vorel", _form(form, "Wrong e-mail address or password."))
    code = h.app.store.issue_token("code", user, CODE_LIFETIME, form["client_id"], form["redirect_uri"])
    # With the out-of-band redirect the code is shown, and also put in the title where a
    # native application can read it.
    _page(h, 200, "Success code=%s" % code,
          "<p>Copy this code into the application:</p><p><code id=\"code\">%s</code></p>"
          % html.escape(code))
