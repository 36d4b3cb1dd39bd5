#pragma once

class QCoreApplication;

// Ends the event loop (status 0) when the process is asked to stop: SIGINT,
// SIGTERM and SIGHUP on Unix, Ctrl+C and console close on Windows.
void quitOnTerminationRequests(QCoreApplication& app);
