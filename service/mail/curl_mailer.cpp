/*
 * Sends one plain-text email, with an optional attachment, through libcurl's SMTP client. Send
 * checks the server, port and addresses from TEmailSettings and the message before any connection.
 * It then configures one curl easy handle for the URL, TLS mode, login and envelope, and builds
 * the headers and a MIME body on it. Finally one curl_easy_perform sends it. Header-bound text
 * goes through HeaderSafe, and the curl objects are freed by unique_ptr with TCurlFree on every
 * path.
 */
#include "mail/curl_mailer.h"

#include <curl/curl.h>

#include <ctime>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace nimbrel::service {
namespace {

// One deleter type overloaded for the three kinds of curl object, so each unique_ptr calls the
// matching libcurl free function.
struct TCurlFree {
    void operator()(CURL* Handle) const { curl_easy_cleanup(Handle); }
    void operator()(curl_slist* List) const { curl_slist_free_all(List); }
    void operator()(curl_mime* Mime) const { curl_mime_free(Mime); }
};

// A header value must not carry a line break: it would end the header and start another.
std::string HeaderSafe(const std::string& Text, const char* What) {
    if (Text.find_first_of("\r\n") != std::string::npos) {
        throw std::runtime_error(std::string("The ") + What + " contains a line break");
    }
    return Text;
}

std::string DateHeader() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[64];
    // The time is taken in UTC with gmtime_r, which is why the offset is written as a fixed +0000.
    std::strftime(text, sizeof text, "Date: %a, %d %b %Y %H:%M:%S +0000", &utc);
    return text;
}

}  // namespace

// Takes the text between the first '<' and the last '>' if both are present in that order, else
// the whole text. It trims spaces and tabs, so "Ops < box >" becomes "<box>". Blank text throws.
std::string EnvelopeAddress(const std::string& Address) {
    HeaderSafe(Address, "address");
    const auto open = Address.find('<');
    const auto close = Address.rfind('>');
    std::string bare = open != std::string::npos && close != std::string::npos && close > open
                           ? Address.substr(open + 1, close - open - 1)
                           : Address;
    const auto first = bare.find_first_not_of(" \t");
    const auto last = bare.find_last_not_of(" \t");
    if (first == std::string::npos) {
        throw std::runtime_error("The address is empty");
    }
    return "<" + bare.substr(first, last - first + 1) + ">";
}

void TCurlMailer::Send(const TEmailSettings& Settings, const TMailMessage& Message) {
    static std::once_flag curlReady;
    // curl_global_init must run once per process before any handle; call_once makes concurrent
    // first sends run it once.
    std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    const std::string host = HeaderSafe(Settings.ServHost(), "mail server");
    if (host.empty()) {
        throw std::runtime_error("No mail server is set");
    }
    const std::int32_t port = Settings.ServPort();  // raises for a port that is no number
    const bool tls = Settings.ConnType() == TEmailSettings::ctTLS;
    const std::string url =
        std::string(tls ? "smtps://" : "smtp://") + host + ":" + std::to_string(port);
    const std::string from = EnvelopeAddress(Settings.FromAddr());
    const std::string to = EnvelopeAddress(Message.To);

    std::unique_ptr<CURL, TCurlFree> curl(curl_easy_init());
    if (!curl) {
        throw std::runtime_error("The mail client cannot start");
    }
    CURL* handle = curl.get();
    // libcurl writes its detailed message here during perform, so the buffer must live until the
    // result is read below.
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
    // libcurl's timeouts can otherwise use signals, which a process with several threads must
    // avoid.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // Connecting may take 15 seconds and the whole send 120, so a stuck server cannot hold the
    // caller indefinitely.
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 15L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, 120L);
    if (Settings.ConnType() == TEmailSettings::ctStartTLS) {
        // Required: a server that does not offer STARTTLS gets no password in the clear.
        curl_easy_setopt(handle, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    }
    if (Settings.AuthType() != TEmailSettings::atNone) {
        curl_easy_setopt(handle, CURLOPT_USERNAME, Settings.AuthUser().c_str());
        curl_easy_setopt(handle, CURLOPT_PASSWORD, Settings.AuthPass().c_str());
        // atAuth limits the login to the LOGIN mechanism; any other auth type lets libcurl pick
        // any mechanism the server offers.
        curl_easy_setopt(handle, CURLOPT_LOGIN_OPTIONS,
                         Settings.AuthType() == TEmailSettings::atAuth ? "AUTH=LOGIN" : "AUTH=*");
    }
    curl_easy_setopt(handle, CURLOPT_MAIL_FROM, from.c_str());
    // The envelope has a single recipient, Message.To after EnvelopeAddress.
    std::unique_ptr<curl_slist, TCurlFree> recipients(curl_slist_append(nullptr, to.c_str()));
    curl_easy_setopt(handle, CURLOPT_MAIL_RCPT, recipients.get());

    const std::string fromHeader =
        "From: " + (Settings.FromName().empty()
                        ? from
                        : "\"" + HeaderSafe(Settings.FromName(), "sender name") + "\" " + from);
    const std::string headerTexts[] = {DateHeader(), fromHeader, "To: " + to,
                                       "Subject: " + HeaderSafe(Message.Subject, "subject"),
                                       "MIME-Version: 1.0"};
    // The list is built by hand so that a failed append frees what was built so far before
    // throwing, since no unique_ptr owns it yet.
    curl_slist* list = nullptr;
    for (const std::string& header : headerTexts) {
        curl_slist* longer = curl_slist_append(list, header.c_str());
        if (longer == nullptr) {
            curl_slist_free_all(list);
            throw std::bad_alloc();
        }
        list = longer;
    }
    std::unique_ptr<curl_slist, TCurlFree> headers(list);
    // With a MIME body, libcurl sends these as the message's headers for SMTP as well.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());

    std::unique_ptr<curl_mime, TCurlFree> mime(curl_mime_init(handle));
    curl_mimepart* body = curl_mime_addpart(mime.get());
    // The body is quoted-printable UTF-8 text. An attachment is added only when it has a name and
    // goes as base64, defaulting to application/octet-stream.
    curl_mime_data(body, Message.Body.data(), Message.Body.size());
    curl_mime_type(body, "text/plain; charset=utf-8");
    curl_mime_encoder(body, "quoted-printable");
    if (!Message.AttachmentName.empty()) {
        curl_mimepart* file = curl_mime_addpart(mime.get());
        curl_mime_data(file, Message.Attachment.data(), Message.Attachment.size());
        curl_mime_filename(file, HeaderSafe(Message.AttachmentName, "attachment name").c_str());
        curl_mime_type(file, Message.AttachmentType.empty() ? "application/octet-stream"
                                                            : Message.AttachmentType.c_str());
        curl_mime_encoder(file, "base64");
    }
    curl_easy_setopt(handle, CURLOPT_MIMEPOST, mime.get());

    // The URL, lists and MIME data must stay alive until this call returns. They are all locals or
    // owned by unique_ptrs that outlive it.
    const CURLcode result = curl_easy_perform(handle);
    if (result != CURLE_OK) {
        // The error buffer's detail is preferred, and the generic text for the code is used when
        // libcurl left it empty.
        throw std::runtime_error(error[0] != '\0' ? std::string(error)
                                                  : std::string(curl_easy_strerror(result)));
    }
}

}  // namespace nimbrel::service
