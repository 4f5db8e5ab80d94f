// A mail server for tests: accepts SMTP on a free loopback port, takes every message and keeps
// its envelope and data. Enough of the protocol for libcurl's client (EHLO, MAIL, RCPT, DATA,
// RSET, NOOP, QUIT); no TLS and no authentication.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nimbrel::service::testing {

struct TReceivedMail {
    std::string From;             // MAIL FROM argument, as sent
    std::vector<std::string> To;  // RCPT TO arguments
    std::string Data;             // the message, dot-unstuffed, without the final dot line
};

class TSmtpSink {
  public:
    TSmtpSink();
    ~TSmtpSink();
    TSmtpSink(const TSmtpSink&) = delete;
    TSmtpSink& operator=(const TSmtpSink&) = delete;

    int Port() const { return FPort; }
    std::vector<TReceivedMail> Mails();

  private:
    void Serve();
    void Converse(int Socket);

    int FListen = -1;
    int FPort = 0;
    std::mutex FLock;  // protects FMails
    std::vector<TReceivedMail> FMails;
    std::thread FThread;
};

}  // namespace nimbrel::service::testing
