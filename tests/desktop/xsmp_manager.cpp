// A session manager of the X session management protocol (libSM and libICE,
// as ksmserver, xfce4-session or xsm speak it), just enough to end a
// client's session the way a logout does: it stands in for the desktop's
// session manager, which cannot run headless here.
//
// It listens on a local ICE socket only and prints, one line each, flushed:
//   SESSION_MANAGER=<address>    first, for the client's environment
//   registered                   a client registered (and was sent the
//                                initial local save the protocol asks for)
//   saved <1|0>                  the client says it has saved
//   restart-hint <n>             the client's RestartStyleHint property
//   closed                       the client closed its connection
// and reads commands on standard input:
//   logout                       SaveYourself(both, shutdown, no interaction)
//   die                          Die
// It ends when its standard input ends.
#include <X11/SM/SMlib.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

SmsConn client = nullptr;
IceConn clientIce = nullptr;

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

Bool anyLocalHost(char*) {
    return True;
}

// The client went away: no exit, as libICE's default handler would.
void ioError(IceConn) {}

Status registerClient(SmsConn conn, SmPointer, char* previousId) {
    char* id = SmsGenerateClientID(conn);
    const Status status = SmsRegisterClientReply(conn, id);
    std::free(id);
    std::free(previousId);
    // A new client is asked to save at once so that it sets its properties.
    SmsSaveYourself(conn, SmSaveLocal, False, SmInteractStyleNone, False);
    say("registered");
    return status;
}

void interactRequest(SmsConn conn, SmPointer, int) {
    SmsInteract(conn);
}

void interactDone(SmsConn, SmPointer, Bool) {}

void saveYourselfRequest(SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}

void saveYourselfPhase2Request(SmsConn conn, SmPointer) {
    SmsSaveYourselfPhase2(conn);
}

void saveYourselfDone(SmsConn, SmPointer, Bool success) {
    say(std::string("saved ") + (success ? "1" : "0"));
}

void closeConnection(SmsConn conn, SmPointer, int count, char** reasons) {
    SmFreeReasons(count, reasons);
    IceConn ice = SmsGetIceConnection(conn);
    SmsCleanUp(conn);
    IceSetShutdownNegotiation(ice, False);
    IceCloseConnection(ice);
    client = nullptr;
    clientIce = nullptr;
    say("closed");
}

void setProperties(SmsConn, SmPointer, int count, SmProp** properties) {
    for (int i = 0; i < count; ++i) {
        const SmProp* p = properties[i];
        if (std::strcmp(p->name, SmRestartStyleHint) == 0 && p->num_vals == 1 && p->vals[0].length >= 1) {
            say("restart-hint " +
                std::to_string(int(static_cast<const unsigned char*>(p->vals[0].value)[0])));
        }
        SmFreeProperty(properties[i]);
    }
    std::free(properties);
}

void deleteProperties(SmsConn, SmPointer, int count, char** names) {
    for (int i = 0; i < count; ++i) {
        std::free(names[i]);
    }
    std::free(names);
}

void getProperties(SmsConn conn, SmPointer) {
    SmsReturnProperties(conn, 0, nullptr);
}

Status newClient(SmsConn conn, SmPointer, unsigned long* mask, SmsCallbacks* callbacks, char**) {
    client = conn;
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
            SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask | SmsSaveYourselfDoneProcMask |
            SmsCloseConnectionProcMask | SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask |
            SmsGetPropertiesProcMask;
    callbacks->register_client.callback = registerClient;
    callbacks->interact_request.callback = interactRequest;
    callbacks->interact_done.callback = interactDone;
    callbacks->save_yourself_request.callback = saveYourselfRequest;
    callbacks->save_yourself_phase2_request.callback = saveYourselfPhase2Request;
    callbacks->save_yourself_done.callback = saveYourselfDone;
    callbacks->close_connection.callback = closeConnection;
    callbacks->set_properties.callback = setProperties;
    callbacks->delete_properties.callback = deleteProperties;
    callbacks->get_properties.callback = getProperties;
    return 1;
}

} // namespace

int main() {
    char error[256] = {};
    IceSetIOErrorHandler(ioError);
    if (!SmsInitialize("tolvane-test", "1.0", newClient, nullptr, anyLocalHost, sizeof error, error)) {
        std::fprintf(stderr, "xsmp_manager: %s\n", error);
        return 1;
    }
    int count = 0;
    IceListenObj* listeners = nullptr;
    if (!IceListenForConnections(&count, &listeners, sizeof error, error)) {
        std::fprintf(stderr, "xsmp_manager: %s\n", error);
        return 1;
    }
    // Only the local socket: nothing of this listens on the network.
    std::vector<IceListenObj> local;
    for (int i = 0; i < count; ++i) {
        char* address = IceGetListenConnectionString(listeners[i]);
        if (std::strncmp(address, "local/", 6) == 0) {
            IceSetHostBasedAuthProc(listeners[i], anyLocalHost);
            local.push_back(listeners[i]);
        } else {
            close(IceGetListenConnectionNumber(listeners[i]));
        }
        std::free(address);
    }
    if (local.empty()) {
        std::fprintf(stderr, "xsmp_manager: no local ICE socket\n");
        return 1;
    }
    char* ids = IceComposeNetworkIdList(int(local.size()), local.data());
    say(std::string("SESSION_MANAGER=") + ids);
    std::free(ids);

    std::string input;
    for (;;) {
        std::vector<pollfd> fds{{STDIN_FILENO, POLLIN, 0}};
        for (IceListenObj l : local) {
            fds.push_back({IceGetListenConnectionNumber(l), POLLIN, 0});
        }
        if (clientIce) {
            fds.push_back({IceConnectionNumber(clientIce), POLLIN, 0});
        }
        if (poll(fds.data(), fds.size(), -1) < 0) {
            return 1;
        }
        if (fds[0].revents) {
            char buffer[256];
            const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
            if (got <= 0) {
                return 0;
            }
            input.append(buffer, size_t(got));
            for (size_t end; (end = input.find('\n')) != std::string::npos; input.erase(0, end + 1)) {
                const std::string command = input.substr(0, end);
                if (!client) {
                    continue;
                }
                if (command == "logout") {
                    SmsSaveYourself(client, SmSaveBoth, True, SmInteractStyleNone, False);
                } else if (command == "die") {
                    SmsDie(client);
                }
            }
        }
        for (size_t i = 0; i < local.size(); ++i) {
            if (!fds[i + 1].revents) {
                continue;
            }
            IceAcceptStatus status;
            IceConn ice = IceAcceptConnection(local[i], &status);
            if (!ice) {
                continue;
            }
            IceConnectStatus state;
            while ((state = IceConnectionStatus(ice)) == IceConnectPending) {
                if (IceProcessMessages(ice, nullptr, nullptr) == IceProcessMessagesIOError) {
                    break;
                }
            }
            if (state == IceConnectAccepted) {
                clientIce = ice;
            } else {
                IceCloseConnection(ice);
            }
        }
        if (clientIce && fds.back().revents && fds.size() == local.size() + 2) {
            if (IceProcessMessages(clientIce, nullptr, nullptr) == IceProcessMessagesIOError) {
                if (client) {
                    SmsCleanUp(client);
                    client = nullptr;
                }
                IceSetShutdownNegotiation(clientIce, False);
                IceCloseConnection(clientIce);
                clientIce = nullptr;
                say("closed");
            }
        }
    }
}
