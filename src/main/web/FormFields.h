#pragma once

#include <map>
#include <string>
#include <string_view>

namespace ztk {

// The form fields of one request body, name to value, both exactly as posted (nothing decoded:
// "%20" and "+" stay as they are). Readers use operator[], so a missing field reads as "".
using FormFields = std::map<std::string, std::string>;

// Adds the "name=value" pieces of a form-encoded text, split at "&", to fields. A piece without
// "=" adds nothing; the value runs from the first "=" to the end of the piece; a later field of
// the same name replaces an earlier one.
void ParseFormFields(std::string_view text, FormFields& fields);

}  // namespace ztk
