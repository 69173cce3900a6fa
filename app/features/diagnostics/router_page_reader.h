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
RouterPageRead readRouterPage(const std::string& html, const std::string& pageAddress);

}  // namespace lanternwick
