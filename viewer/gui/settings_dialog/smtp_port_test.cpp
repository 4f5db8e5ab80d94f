#include "settings_dialog/smtp_port.h"

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

TEST(SmtpPort, TheConnectionChoiceRewritesThePort) {
    struct {
        const char* Before;
        int Connection;
        const char* After;
    } const cases[] = {
        {"smtp.example.org", 2, "smtp.example.org:465"},  // TLS on its own port
        {"smtp.example.org:465", 0, "smtp.example.org:25"},
        {"smtp.example.org:587", 1, "smtp.example.org:25"},  // STARTTLS: the regular port
        {"smtp.example.org:", 2, "smtp.example.org:465"},
        {"a:b:c", 2, "a:465"},  // all after the first colon
        {"", 0, ":25"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WithSmtpPort(c.Before, c.Connection), c.After) << c.Before;
    }
}

}  // namespace
}  // namespace nimbrel
