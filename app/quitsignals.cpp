/*
 * Turns SIGINT and SIGTERM into an ordinary quit of the event loop. The handler notes the first
 * signal and writes a byte into a socket pair, whose other end wakes a notifier that calls quit().
 * Code without an event loop polls the noted number instead, and a flag can make the handler end
 * the process itself.
 */
#include "app/quitsignals.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};
volatile sig_atomic_t receivedSignal = 0;
volatile sig_atomic_t exitAtOnce = 0;

// Also runs inside the signal handler, hence write and _exit, which flush no stdio buffers and run
// no destructors. SIGTERM, number 15, gives exit code 143.
void exitNow(int number)
{
    static const char term[] = "caldrith: stopped by SIGTERM; nothing was written\n";
    static const char intr[] = "caldrith: stopped by SIGINT; nothing was written\n";
    const bool isInt = number == SIGINT;
    [[maybe_unused]] const ssize_t written =
        ::write(STDERR_FILENO, isInt ? intr : term, isInt ? sizeof intr - 1 : sizeof term - 1);
    ::_exit(128 + number);
}

void onSignal(int number)
{
    // Only async-signal-safe work here: note the signal and wake the event
    // loop through the pipe (or end at once when that was asked for).
    if (exitAtOnce)
        exitNow(number);
    if (receivedSignal == 0)
        receivedSignal = number;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

} // namespace

void quitOnTerminationSignals()
{
    if (signalPipe[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) {
        qWarning() << "Could not create the signal pipe; Ctrl+C will end the program abruptly";
        return;
    }
    auto *notifier =
        new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char byte;
        [[maybe_unused]] const ssize_t got = ::read(signalPipe[0], &byte, 1);
        qDebug() << "Termination signal received, quitting";
        QCoreApplication::quit();
    });

    // The handlers go in last, so that a signal finds the socket pair and its notifier ready.
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int terminationSignal()
{
    return receivedSignal;
}

void setExitAtOnceOnSignal(bool atOnce)
{
    // Set before receivedSignal is looked at: a signal landing in between then ends the process
    // from the handler.
    exitAtOnce = atOnce ? 1 : 0;
    // A signal that came just before is not left waiting.
    if (atOnce && receivedSignal != 0)
        exitNow(receivedSignal);
}
