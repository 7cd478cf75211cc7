// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

/// The length of the well-formed UTF-8 sequence at the start of `bytes`, or 0 when there is none (an
/// empty `bytes` included).
std::size_t utf8_sequence_length(std::string_view bytes);

/// `bytes` as valid UTF-8: each byte that does not belong to a well-formed sequence becomes U+FFFD.
std::string valid_utf8(std::string_view bytes);
