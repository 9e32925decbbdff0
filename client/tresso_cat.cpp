// tresso-cat: connects to a Vindar server and relays standard input and output over the connection.
//
//   tresso-cat [HOST:]PORT
//   tresso-cat --pipe [PIPE]
//
// After the client handshake every byte of standard input goes to the server as it is, and every byte
// from the server goes to standard output, so that a script can speak the protocol byte by byte. At
// the end of standard input the sending side is shut down and the replies still due are copied until
// the server closes; when the server closes first, the tool ends at once. A pipe (by default the one
// a Vindar server without a Socket option serves) has no handshake and no sending side of its own to
// shut down: at the end of input the replies are copied until the server closes, which it does on the
// close request (message code 0) that ends a session.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

#include "client/server_connection.h"
#include "client/pipe_connect.h"
#include "platform/winsock2.h"
#include "transport/failure.h"
#include "transport/socket_channel.h"

namespace {

const char* const usageText =
    "usage: tresso-cat [HOST:]PORT | --pipe [PIPE]\n"
    "\n"
    "Connects to a Vindar server (HOST defaults to 127.0.0.1; --pipe: the local pipe, by default the one\n"
    "a Vindar server without a Socket option serves), then sends standard input to it byte for byte and\n"
    "copies what it answers to standard output, until the server closes.\n"
    "  --help     this text\n"
    "  --version  the version\n";

// Says what is wrong with the command line, then how it goes.
int usage(const std::string& wrong) {
    std::fprintf(stderr, "tresso-cat: %s\n%s", wrong.c_str(), usageText);
    return 2;
}

// Empty when text is a [HOST:]PORT (host and port then set), else what is wrong with it.
std::string parseTarget(const std::string& text, std::string& host, std::uint16_t& port) {
    const auto colon = text.rfind(':');
    host = colon == std::string::npos ? "127.0.0.1" : text.substr(0, colon);
    const std::string digits = colon == std::string::npos ? text : text.substr(colon + 1);
    const std::string quoted = "'" + text + "'";
    if (host.empty()) return quoted + " has no host before its colon";
    if (digits.empty()) return quoted + " has no port";
    if (digits.find_first_not_of("0123456789") != std::string::npos)
        return quoted + " is no [HOST:]PORT: '" + digits + "' is no port number";
    if (digits.size() > 5 || std::stoul(digits) == 0 || std::stoul(digits) > 65535)
        return quoted + ": the port must be from 1 to 65535, not " + digits;
    port = static_cast<std::uint16_t>(std::stoul(digits));
    return {};
}

// Standard input to the server. Each block is what has arrived so far, so an interactive script's
// lines leave as they are typed rather than when a buffer fills.
void relayInput(vindar::channelC& channel, std::function<void()> endOfInput) {
    char block[4096];
    for (;;) {
        const int first = std::cin.get();
        if (first == std::char_traits<char>::eof())
            break;
        block[0] = static_cast<char>(first);
        const std::streamsize more = std::cin.readsome(block + 1, sizeof block - 1);
        try {
            channel.writeBytes(block, static_cast<std::uint32_t>(1 + more));
            channel.flush();
        } catch (const std::string& text) {
            std::fprintf(stderr, "tresso-cat: %s", text.c_str());
            std::fflush(stdout);
            std::quick_exit(1);
        }
    }
    endOfInput();
}

}  // namespace

int main(int argc, char** argv) {
    std::string host;
    std::uint16_t port = 0;
    if (argc == 2 && std::string(argv[1]) == "--help") {
        std::fputs(usageText, stdout);
        return 0;
    }
    if (argc == 2 && std::string(argv[1]) == "--version") {
        std::printf("tresso-cat (Vindar) %s\n", VINDAR_VERSION);
        return 0;
    }
    const bool overPipe = argc >= 2 && std::string(argv[1]) == "--pipe";
    if (argc < 2) return usage("no server given");
    const std::string first = argv[1];
    if (!overPipe && first.size() > 1 && first[0] == '-') return usage("unknown option '" + first + "'");
    if (argc > (overPipe ? 3 : 2))
        return usage(std::string("only one ") + (overPipe ? "pipe" : "server") + " may be given ('" +
                     argv[argc - 2] + "' and '" + argv[argc - 1] + "')");
    if (!overPipe) {
        if (const std::string wrong = parseTarget(first, host, port); !wrong.empty()) return usage(wrong);
    }
    std::ios::sync_with_stdio(false);

    std::unique_ptr<tresso::serverConnectionC> client;
    try {
        client = overPipe ? tresso::connectPipe(argc == 3 ? argv[2] : tresso::vindarPipeName)
                          : tresso::serverConnectionC::connect(host, port);
    } catch (const std::string& text) {
        std::fputs(text.c_str(), stderr);
        if (text.empty() || text.back() != '\n')
            std::fputc('\n', stderr);
        return 1;
    }
    vindar::channelC& channel = client->channel();
    std::function<void()> endOfInput = [] {};
    if (!overPipe)
        endOfInput = [&channel] {
            win32::shutdown(static_cast<vindar::socketChannelC&>(channel).socket(), win32::SD_SEND);
        };

    // The input side may block in a read of standard input long after the server has gone; it is
    // left behind, and the process ends without waiting for it.
    std::thread(relayInput, std::ref(channel), endOfInput).detach();

    int status = 0;
    char block[4096];
    try {
        for (;;) {
            const std::uint32_t got = channel.readSome(block, sizeof block);
            if (got == 0)
                break;
            if (std::fwrite(block, 1, got, stdout) != got) {
                status = 1;
                break;
            }
            std::fflush(stdout);
        }
    } catch (const vindar::failure::closedByPeerC&) {
        // The peer's end is the normal end of the stream.
    } catch (const std::string& text) {
        std::fputs(text.c_str(), stderr);
        status = 1;
    }
    std::fflush(stdout);
    std::quick_exit(status);
}
