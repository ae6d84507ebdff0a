// Choosing a proxy from the environment: bypass list, variable order, URL
// parsing and its error texts.
#include <gtest/gtest.h>

#include "common/proxy/proxy_config.h"
#include "tests/cpp/common/scoped_env.h"

namespace revizer::common {
namespace {

using testing::ScopedEnv;

constexpr const char* kProxyVariables[] = {"no_proxy", "NO_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};

struct Setting {
  const char* name;
  const char* value;
};

// Runs proxy_from_env with exactly these proxy variables set.
Result<std::optional<ProxyConfig>, ProxyError> choose(std::initializer_list<Setting> settings, std::string_view scheme,
                                                      std::string_view host) {
  ScopedEnv env;
  for (const char* name : kProxyVariables) env.unset(name);
  for (const Setting& s : settings) env.set(s.name, s.value);
  return proxy_from_env(scheme, host);
}

std::string describe(const Result<std::optional<ProxyConfig>, ProxyError>& r) {
  if (!r) return "error: " + r.error().text();
  if (!*r) return "direct";
  return (*r)->host + ":" + std::to_string((*r)->port);
}

TEST(ProxyFromEnv, BypassList) {
  struct Case {
    std::initializer_list<Setting> settings;
    const char* host;
    const char* expected;
  };
  const Case cases[] = {
      {{{"no_proxy", ""}, {"NO_PROXY", "*"}, {"http_proxy", "p:1"}}, "any.host", "direct"},
      {{{"no_proxy", "example.com"}, {"http_proxy", "p:1"}}, "example.com", "direct"},
      {{{"no_proxy", "example.com"}, {"http_proxy", "p:1"}}, "api.Example.COM", "direct"},
      {{{"no_proxy", ".example.com"}, {"http_proxy", "p:1"}}, "example.com", "direct"},
      {{{"no_proxy", ".EXAMPLE.com"}, {"http_proxy", "p:1"}}, "a.b.example.com", "direct"},
      {{{"no_proxy", "example.com"}, {"http_proxy", "p:1"}}, "badexample.com", "p:1"},
      {{{"no_proxy", "*.example.com"}, {"http_proxy", "p:1"}}, "a.example.com", "p:1"},
      {{{"no_proxy", "*.example.com"}, {"http_proxy", "p:1"}}, "*.example.com", "direct"},
      {{{"no_proxy", "example.com:443"}, {"http_proxy", "p:1"}}, "example.com", "p:1"},
      {{{"no_proxy", " , other.org ,\u3000example.com\t"}, {"http_proxy", "p:1"}}, "example.com", "direct"},
      {{{"no_proxy", "x.org"}, {"NO_PROXY", "example.com"}, {"http_proxy", "p:1"}}, "example.com", "p:1"},
      {{{"no_proxy", "localhost"}, {"http_proxy", "p:1"}}, "127.0.0.1", "p:1"},
      // An IPv6 host matches its address with or without the brackets.
      {{{"no_proxy", "::1"}, {"http_proxy", "p:1"}}, "[::1]", "direct"},
      {{{"no_proxy", "[::1]"}, {"http_proxy", "p:1"}}, "[::1]", "direct"},
      {{{"no_proxy", "x.org, FE80::1 "}, {"http_proxy", "p:1"}}, "[fe80::1]", "direct"},
      {{{"no_proxy", "::1"}, {"http_proxy", "p:1"}}, "[::2]", "p:1"},
      {{{"no_proxy", ":1]"}, {"http_proxy", "p:1"}}, "[::1]", "p:1"},
      {{{"no_proxy", "::1"}, {"http_proxy", "p:1"}}, "::1", "direct"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(choose(c.settings, "http", c.host)), c.expected) << c.host;
}

TEST(ProxyFromEnv, VariableOrderBySchemeAndFallbacks) {
  struct Case {
    std::initializer_list<Setting> settings;
    const char* scheme;
    const char* expected;
  };
  const Case cases[] = {
      {{{"http_proxy", "h:1"}, {"HTTP_PROXY", "H:2"}}, "https", "direct"},
      {{{"https_proxy", "s:1"}, {"HTTPS_PROXY", "S:2"}}, "http", "direct"},
      {{{"http_proxy", "h:1"}, {"all_proxy", "a:3"}}, "https", "a:3"},
      {{{"https_proxy", "s:1"}, {"ALL_PROXY", "A:4"}}, "http", "a:4"},
      {{{"https_proxy", "s:1"}, {"HTTPS_PROXY", "S:2"}}, "https", "s:1"},
      {{{"https_proxy", ""}, {"HTTPS_PROXY", "S:2"}}, "https", "s:2"},
      {{{"http_proxy", "h:1"}}, "HTTPS", "h:1"},  // only lower-case "https" selects the https variables
      {{{"http_proxy", ""}, {"HTTP_PROXY", "proxy.corp:3128"}}, "http", "proxy.corp:3128"},
      {{}, "http", "direct"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(choose(c.settings, c.scheme, "svc")), c.expected) << c.scheme;
}

TEST(ProxyFromEnv, UrlForms) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://proxy", "proxy:80"},
      {"HTTP://PROXY.Corp:8080/ignored?q#f", "proxy.corp:8080"},
      {"http://@proxy:3128", "proxy:3128"},
      {"http://:@proxy:3128", "proxy:3128"},
      {"http://0x7f.1:3128", "127.0.0.1:3128"},
      {"http://2130706433", "127.0.0.1:80"},
      {"http://[::1]:3128", "[::1]:3128"},
      {"http://[0:0:0:0:0:ffff:7f00:1]", "[::ffff:7f00:1]:80"},
      {"http://[::ffff:127.0.0.1]", "[::ffff:7f00:1]:80"},
      {"http://[1:0:0:2:0:0:0:3]", "[1:0:0:2::3]:80"},
      {"http://b\xC3\xBC" "cher.example", "xn--bcher-kva.example:80"},
      {"http://ex%41mple.com", "example.com:80"},
      {"  http://proxy:3128\n", "proxy:3128"},
      {"http://pro\txy:31\n28", "proxy:3128"},
      {"http://proxy:0080", "proxy:80"},
      {"http:///proxy:1", "proxy:1"},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(describe(choose({{"http_proxy", value}}, "http", "svc")), expected) << value;
  }
}

TEST(ProxyFromEnv, InvalidUrlsNameTheVariableAndTheReason) {
  const std::pair<const char*, const char*> cases[] = {
      {"socks5://proxy:1080", "unsupported proxy scheme 'socks5' (only http:// CONNECT proxies are supported)"},
      {"https://proxy:443", "unsupported proxy scheme 'https' (only http:// CONNECT proxies are supported)"},
      {"SOCKS5h://proxy", "unsupported proxy scheme 'socks5h' (only http:// CONNECT proxies are supported)"},
      {"http://user:pass@proxy", "proxy authentication is unsupported; configure an unauthenticated http:// proxy"},
      {"http://user@proxy", "proxy authentication is unsupported; configure an unauthenticated http:// proxy"},
      {"http://:pass@proxy", "proxy authentication is unsupported; configure an unauthenticated http:// proxy"},
      {"http://", "empty host"},
      {"http://:3128", "empty host"},
      {"http://user@", "empty host"},
      {"http://proxy:99999", "invalid port number"},
      {"http://proxy:31a8", "invalid port number"},
      {"http://1.2.3.256", "invalid IPv4 address"},
      {"http://1.2.3.4.5", "invalid IPv4 address"},
      {"http://0x100000000", "invalid IPv4 address"},
      {"http://[::1", "invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7:8:9]", "invalid IPv6 address"},
      {"http://[::1::2]", "invalid IPv6 address"},
      {"http://pro xy", "invalid domain character"},
      {"http://pro%25xy", "invalid domain character"},
      {"http://prox<y", "invalid domain character"},
      {"http://xn--a.example", "invalid international domain name"},
      {"http://xn--99999999999.example", "invalid international domain name"},
      {"http://a\u200Db.example", "invalid international domain name"},
      {"://proxy", "relative URL without a base"},
      {"1http://proxy", "relative URL without a base"},
      {"socks5://:1080", "empty host"},
      {"socks5://pro xy", "invalid domain character"},
  };
  for (const auto& [value, reason] : cases) {
    auto chosen = choose({{"HTTP_PROXY", value}}, "http", "svc");
    ASSERT_FALSE(chosen) << value;
    EXPECT_EQ(chosen.error().kind, ProxyError::Kind::InvalidConfiguration);
    EXPECT_EQ(chosen.error().text(), std::string("invalid proxy URL in $HTTP_PROXY: ") + reason) << value;
  }
}

TEST(ProxyFromEnv, ValuesThatAreNotUtf8CountAsAbsent) {
  EXPECT_EQ(describe(choose({{"https_proxy", "\xff"}, {"HTTPS_PROXY", "s:2"}}, "https", "svc")), "s:2");
  EXPECT_EQ(describe(choose({{"no_proxy", "\xff"}, {"NO_PROXY", "svc"}, {"http_proxy", "p:1"}}, "http", "svc")),
            "direct");
  // White space only is a present value, and not a usable URL.
  EXPECT_EQ(describe(choose({{"http_proxy", " "}, {"HTTP_PROXY", "p:1"}}, "http", "svc")),
            "error: invalid proxy URL in $http_proxy: empty host");
}

}  // namespace
}  // namespace revizer::common
