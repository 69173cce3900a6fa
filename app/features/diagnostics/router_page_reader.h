#pragma once

#include "app/core/tolerant_json_reader.h"

#include <string>
#include <vector>

namespace lanternwick {

// A link of the router's page to another page of the same router.
struct RouterPageLink {
  std::string text;
  std::string address;  // absolute, on the page's own origin
};

struct RouterPageRead {
  // {"origin", "title", "text", "choices", "truncated"}: what the review may read of the page.
  Json record;
  std::vector<RouterPageLink> links;
};

// Reads a router page's HTML without running anything in it: the visible text (not inside
// script, style, noscript, template, form fields, or elements marked hidden, aria-hidden,
// editable or styled invisible inline), the named checkboxes, radio buttons and selections
// (never the values of text or password fields; labels that name a password, secret, token, key
// or credential are skipped) and the links that stay on the page's origin. Limits: 3000 text
// nodes, 10000 characters, 500 per line, 100 fields, 200 links.
// Text that the page's style sheets hide (its style elements and `styleSheets`, the text of the
// linked sheets the caller fetched) is left out too, read on the safe side (RouterPageStyles).
RouterPageRead readRouterPage(const std::string& html, const std::string& pageAddress,
                              const std::string& styleSheets = {});

inline constexpr std::size_t kRouterPageMaxStyleLinks = 8;

// The style sheets the page links on its own origin (at most 8), for the caller to fetch.
std::vector<std::string> routerPageStyleLinks(const std::string& html,
                                              const std::string& pageAddress);

}  // namespace lanternwick
