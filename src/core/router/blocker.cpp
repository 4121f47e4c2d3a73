// What stands between a submitted login and a logged-in session.
#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "core/router/router.h"
#include "core/router/words.h"
#include "support/unicode.h"

namespace tovak::router {

namespace {

constexpr std::array<std::string_view, 6> kCaptchaWords{"captcha", "recaptcha", "hcaptcha", "turnstile",
                                                        "verify you are human", "로봇이 아닙니다"};
constexpr std::array<std::string_view, 9> kCodeWords{"email-otp",        "one-time password", "sent a one-time",
                                                     "sent a code to your email", "verification code", "인증번호",
                                                     "인증 코드",        "이메일 인증",       "메일로 전송"};
constexpr std::array<std::string_view, 5> kMailWords{"email", "mail", "이메일", "메일", "@"};
constexpr std::array<std::string_view, 6> kDeviceWords{"sms", "text message", "문자", "휴대폰 인증", "passkey",
                                                       "security key"};
constexpr std::array<std::string_view, 5> kTotpWords{"authenticator", "two-factor", "2fa", "totp", "otp"};

// Provider words in the order they are tried, with the provider's inbox.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kMailProviders{{
    {"gmail", "https://mail.google.com/mail/u/0/#inbox"},
    {"naver", "https://mail.naver.com/"},
    {"outlook", "https://outlook.live.com/mail/0/inbox"},
    {"hotmail", "https://outlook.live.com/mail/0/inbox"},
    {"live.com", "https://outlook.live.com/mail/0/inbox"},
    {"daum", "https://mail.daum.net/"},
    {"kakao", "https://mail.daum.net/"},
}};

Json blocker(const char* kind, bool can_self_recover, const char* recovery, const char* note) {
    Json j{{"kind", kind}, {"can_self_recover", can_self_recover}, {"recovery", recovery}};
    if (note) j["note"] = note;
    return j;
}

}  // namespace

Json classify_login_blocker(const std::string& final_url, const std::string& title, const std::string& snippet,
                            bool password_field_still_present, bool logged_in_likely) {
    if (logged_in_likely) return blocker("none", false, "none", nullptr);
    const std::string hay = to_lower_unicode(final_url + " " + title + " " + snippet);
    if (words::contains_any(hay, kCaptchaWords)) {
        return blocker("captcha", false, "user_handoff_via_web_stream",
                       "Human verification / CAPTCHA detected; reveal via `tovak web show` or `tovak web stream` for "
                       "user completion.");
    }
    if (words::contains_any(hay, kCodeWords) && words::contains_any(hay, kMailWords)) {
        Json j = blocker("email_otp", true, "open_webmail_and_extract_otp",
                         "Email OTP detected. Open webmail in a new tab (`tovak web open <mail_url> --new-tab`), read "
                         "latest verification email (`tovak web text`), extract OTP, return to this tab, fill and "
                         "submit before escalating to user.");
        j["suggested_mail_url"] = nullptr;
        for (const auto& [word, inbox] : kMailProviders) {
            if (hay.find(word) != std::string::npos) {
                j["suggested_mail_url"] = inbox;
                break;
            }
        }
        return j;
    }
    if (words::contains_any(hay, kDeviceWords)) {
        return blocker("device_or_sms_2fa", false, "user_handoff_via_web_stream",
                       "Device/SMS 2FA detected; hand off to user via `tovak web show` or `tovak web stream`.");
    }
    if (words::contains_any(hay, kTotpWords)) {
        return blocker("totp_or_2fa", false, "check_local_totp_or_user_handoff",
                       "2FA code required; check authorized local TOTP/passkey source or hand off via `tovak web "
                       "stream`.");
    }
    if (password_field_still_present) {
        return blocker("login_form_still_present", true, "inspect_dom_and_retry_trusted_click",
                       "Still on login page; inspect DOM errors/checkboxes (`tovak web tree`) or retry submit with "
                       "trusted CDP click.");
    }
    return blocker("unknown", true, "inspect_dom_text", nullptr);
}

}  // namespace tovak::router
