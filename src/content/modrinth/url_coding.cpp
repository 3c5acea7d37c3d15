/*
 * Delegates to the base encoder, naming the punctuation that stays unescaped.
 */
#include "content/modrinth/url_coding.h"

#include "base/percent.h"

namespace varu::content {

std::string form_encode(std::string_view text) { return base::form_encode(text, "-._~"); }

}  // namespace varu::content
