// The secrets addresses carry: secret-named query and fragment parameters and
// the password of "user:password@host", masked wherever a text holds them.
#include <gtest/gtest.h>

#include "support/percent.h"
#include "support/url_secrets.h"

namespace tovak {
namespace {

TEST(UrlSecrets, ParametersNamedLikeSecretsAndPasswordsAreMasked) {
    const std::string R = kRedactedMark;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://h:18900/?token=s3cr3t", "http://h:18900/?token=" + R},
        {"http://h/?a=1&TOKEN=s3&b=2#top", "http://h/?a=1&TOKEN=" + R + "&b=2#top"},
        {"Cannot open 'http://h/?token=s3 x' through cmd.exe", "Cannot open 'http://h/?token=" + R + " x' through cmd.exe"},
        {"http://h/?token=a&token=b", "http://h/?token=" + R + "&token=" + R},
        {"http://h/?token=", "http://h/?token=" + R},
        // the value runs to "&" or "#", not to a "?" inside it
        {"http://h/?token=a?token=b", "http://h/?token=" + R},
        // every name of the family, in queries and fragments
        {"https://h/cb?access_token=a1&api_key=b2&key=c3&password=d4&pass=e5&pwd=f6&secret=g7&auth=h8&pin=i9",
         "https://h/cb?access_token=" + R + "&api_key=" + R + "&key=" + R + "&password=" + R + "&pass=" + R +
             "&pwd=" + R + "&secret=" + R + "&auth=" + R + "&pin=" + R},
        {"https://h/cb#id_token=x.y.z&state=ok", "https://h/cb#id_token=" + R + "&state=ok"},
        {"https://h/#/done?refresh_token=r&x=1", "https://h/#/done?refresh_token=" + R + "&x=1"},
        {"https://h/?client_secret=c&X-Amz-Signature=s&user%5Bpassword%5D=p&passwd[]=q",
         "https://h/?client_secret=" + R + "&X-Amz-Signature=" + R + "&user%5Bpassword%5D=" + R + "&passwd[]=" + R},
        // names that only look alike stay
        {"https://h/?monkey=1&author=2&keyword=3&pinned=4&passage=5&user=alice",
         "https://h/?monkey=1&author=2&keyword=3&pinned=4&passage=5&user=alice"},
        // an address passed on inside a value, as itself or percent-encoded
        {"https://h/login?next=/a%3Ftoken%3Dt1%26x%3D1&y=2", "https://h/login?next=/a%3Ftoken%3D" + R + "%26x%3D1&y=2"},
        {"https://h/?next=https://i/?pin=4471", "https://h/?next=https://i/?pin=" + R},
        // a password holding "&" keeps it: a literal separator ends no encoded value
        {"https://h/?q=1&password=a%26b&n=2", "https://h/?q=1&password=" + R + "&n=2"},
        {"token=plain and pw=plain", "token=plain and pw=plain"},
        // the password of an address's user part
        {"https://me:p%40ss:w@h:8/x?token=t", "https://me:" + R + "@h:8/x?token=" + R},
        {"https://u:a&b@h/", "https://u:" + R + "@h/"},
        {"Failed to download installer from 'http://u:s3@h/a.exe': 404",
         "Failed to download installer from 'http://u:" + R + "@h/a.exe': 404"},
        {"ftp://only-user@h/ and https://a:b@c", "ftp://only-user@h/ and https://a:" + R + "@c"},
        {"http://h:8/path@x:y and http://h/@", "http://h:8/path@x:y and http://h/@"},
        {"", ""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(mask_url_secrets(in), want) << in;
}

TEST(UrlSecrets, SpansAreInOrderAndApart) {
    const std::string text = "http://u:p&token=t@h/?a=1&pin=9";
    const auto spans = url_secret_spans(text);
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(text.substr(spans[0].first, spans[0].second - spans[0].first), "p&token=t");
    EXPECT_EQ(text.substr(spans[1].first, spans[1].second - spans[1].first), "9");
}

// Escapes cut short or not hexadecimal stay as written; "+" is a space only in a form's query.
TEST(Percent, DecodesWholeEscapesOnly) {
    const struct {
        const char* text;
        bool plus_is_space;
        std::string decoded;
    } cases[] = {
        {"a%20b%2fc%C3%A9", false, "a b/c\xC3\xA9"},
        {"100%", false, "100%"},
        {"%4", false, "%4"},
        {"%zz%4g", false, "%zz%4g"},
        {"%%41", false, "%A"},
        {"a+b%2B", false, "a+b+"},
        {"a+b%2B", true, "a b+"},
        {"%00", false, std::string(1, '\0')},
    };
    for (const auto& c : cases) EXPECT_EQ(percent_decode(c.text, c.plus_is_space), c.decoded) << c.text;
}

}  // namespace
}  // namespace tovak
