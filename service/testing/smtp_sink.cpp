/*
 * Runs a minimal SMTP server for tests on a loopback port that the kernel chooses. The constructor
 * binds and listens, then starts a thread in Serve, which accepts one connection at a time and
 * hands it to Converse. Converse reads CR LF lines through ReadLine, answers through Say, and
 * appends each finished DATA message to FMails under FLock. Mails copies that list under the same
 * lock, so a test can read it while the thread runs. The destructor shuts the listening socket
 * down, which makes accept4 fail and ends Serve.
 */
#include "testing/smtp_sink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace nimbrel::service::testing {
namespace {

// Loops because send may write only part of the text; on an error or a closed peer it gives up
// without reporting, and MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
void Say(int Socket, const std::string& Line) {
    const std::string text = Line + "\r\n";
    std::size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = ::send(Socket, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        sent += static_cast<std::size_t>(n);
    }
}

// One line without its CR LF; false when the connection ended.
bool ReadLine(int Socket, std::string& Buffer, std::string& Line) {
    // Bytes read past the first CR LF stay in Buffer for the next call, so lines that arrive split
    // across, or joined within, recv calls still come out one at a time.
    for (;;) {
        const auto end = Buffer.find("\r\n");
        if (end != std::string::npos) {
            Line = Buffer.substr(0, end);
            Buffer.erase(0, end + 2);
            return true;
        }
        char chunk[4096];
        const ssize_t n = ::recv(Socket, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return false;
        }
        Buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

std::string Upper(std::string Text) {
    for (char& c : Text) {
        // ASCII only: 'a' to 'z' move down by 32 to 'A' to 'Z', and every other byte is left as it
        // is.
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
    return Text;
}

}  // namespace

TSmtpSink::TSmtpSink() {
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The zeroed address leaves the port at 0, so bind takes any free port and getsockname reads
    // back which one it got.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (FListen < 0 ||
        ::bind(FListen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(FListen, 8) != 0 ||
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (FListen >= 0) {
            ::close(FListen);
        }
        throw std::runtime_error("The SMTP sink cannot listen");
    }
    FPort = ntohs(address.sin_port);
    FThread = std::thread([this] { Serve(); });
}

// Shutting the listening socket down makes a blocked accept4 fail, so Serve returns; join still
// waits for a conversation in progress to end.
TSmtpSink::~TSmtpSink() {
    ::shutdown(FListen, SHUT_RDWR);
    FThread.join();
    ::close(FListen);
}

std::vector<TReceivedMail> TSmtpSink::Mails() {
    std::lock_guard lock(FLock);
    return FMails;
}

void TSmtpSink::Serve() {
    for (;;) {
        const int socket = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) {
            return;  // shut down
        }
        Converse(socket);
        ::close(socket);
    }
}

void TSmtpSink::Converse(int Socket) {
    std::string buffer, line;
    TReceivedMail mail;
    Say(Socket, "220 sink ESMTP");
    while (ReadLine(Socket, buffer, line)) {
        // Only the first four characters are compared, case-insensitively, so "ehlo x" and "MAIL
        // FROM:<a@b>" both match their verbs.
        const std::string verb = Upper(line.substr(0, 4));
        if (verb == "EHLO" || verb == "HELO") {
            Say(Socket, "250-sink");
            Say(Socket, "250 8BITMIME");
        } else if (verb == "MAIL") {
            mail = {};
            // Keeps everything after the first colon as sent, for example "<a@b>" from "MAIL
            // FROM:<a@b>"; when there is no colon, npos + 1 wraps to 0 and the whole line is kept.
            mail.From = line.substr(line.find(':') + 1);
            Say(Socket, "250 OK");
        } else if (verb == "RCPT") {
            mail.To.push_back(line.substr(line.find(':') + 1));
            Say(Socket, "250 OK");
        } else if (verb == "DATA") {
            Say(Socket, "354 Go ahead");
            // A lone "." ends the data, and a line starting with ".." loses one dot, which undoes
            // the client's dot-stuffing.
            while (ReadLine(Socket, buffer, line) && line != ".") {
                mail.Data += (line.starts_with("..") ? line.substr(1) : line) + "\r\n";
            }
            {
                std::lock_guard lock(FLock);
                FMails.push_back(mail);
            }
            Say(Socket, "250 Queued");
        } else if (verb == "QUIT") {
            Say(Socket, "221 Bye");
            return;
        } else if (verb == "RSET" || verb == "NOOP") {
            Say(Socket, "250 OK");
        } else {
            Say(Socket, "502 Not implemented");
        }
    }
}

}  // namespace nimbrel::service::testing
