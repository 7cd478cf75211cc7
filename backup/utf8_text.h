#pragma once

#include <string>
#include <string_view>

/// `bytes` as valid UTF-8: each byte that does not belong to a well-formed sequence becomes U+FFFD.
std::string valid_utf8(std::string_view bytes);
