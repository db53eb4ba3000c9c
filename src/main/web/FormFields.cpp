/*
 * Splits a form-encoded body at each "&" and stores each piece's name and value around its first
 * "=". Pieces without "=", such as the empty one in "a=1&&b=2", are skipped.
 */
#include "FormFields.h"

namespace ztk {

void ParseFormFields(std::string_view text, FormFields& fields) {
  size_t position = 0;
  while (position < text.size()) {
    size_t pieceEnd = text.find('&', position);
    if (pieceEnd == std::string_view::npos) pieceEnd = text.size();
    std::string_view piece = text.substr(position, pieceEnd - position);
    size_t equals = piece.find('=');
    if (equals != std::string_view::npos) {
      fields[std::string(piece.substr(0, equals))] = std::string(piece.substr(equals + 1));
    }
    position = pieceEnd + 1;
  }
}

}  // namespace ztk
