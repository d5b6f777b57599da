#pragma once

#include <string>
#include <string_view>

namespace logtext {

// Client-supplied text made fit for a log record: a newline in it would end the record and start
// a forged one. Every control byte (0x00-0x1F, 0x7F) becomes \xNN and the backslash \\, so that
// an escape cannot be forged either; all other bytes, UTF-8 included, are kept.
std::string escape(std::string_view text);

}  // namespace logtext
