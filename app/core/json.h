#pragma once

// The JSON type every store, record and message uses, and where its code is generated.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace lanternwick {

using Json = nlohmann::ordered_json;

}  // namespace lanternwick

// The type's members (and the parser and writer behind them) are generated once, in
// json_instances.cpp, instead of again in every unit that touches a Json: in the sanitized build
// they were the largest part of the code the compiler generated. Member templates (get<T>,
// value(), parse() of other inputs) are still generated where they are used.
#define LANTERNWICK_JSON_INSTANCES(keyword)                                                      \
  keyword template class nlohmann::basic_json<nlohmann::ordered_map>;                            \
  keyword template class nlohmann::ordered_map<std::string, nlohmann::ordered_json>;             \
  keyword template class std::vector<nlohmann::ordered_json>;                                    \
  keyword template class nlohmann::detail::serializer<nlohmann::ordered_json>;                   \
  keyword template class nlohmann::detail::iter_impl<const nlohmann::ordered_json>;              \
  keyword template class nlohmann::detail::json_ref<nlohmann::ordered_json>;                     \
  keyword template class nlohmann::detail::json_sax_dom_parser<nlohmann::ordered_json>;          \
  keyword template class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::ordered_json>; \
  keyword template class nlohmann::detail::lexer<                                                \
      nlohmann::ordered_json,                                                                    \
      nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;                    \
  keyword template class nlohmann::detail::parser<                                               \
      nlohmann::ordered_json,                                                                    \
      nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;

LANTERNWICK_JSON_INSTANCES(extern)
