// VRLLoginCommand.h
//
// `vorel login --email E`: signs in without a window. The password is read from standard input
// (without echo on a terminal); on success the e-mail address, the password, the token and the
// observed folder ~/Vorel.localized are stored as the login window stores them, and the folder is
// prepared. Messages go to the terminal, log lines to the log file.
// Thread: main thread; it runs its own event loop until the sign-in has ended.
#pragma once

// Status 0 when signed in; 1 with "Could not login: <why>" on standard error otherwise.
int runLoginCommand(int argc, char** argv);
