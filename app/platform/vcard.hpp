// A small reader of vCard 2.1, 3.0 and 4.0 text: just what the address-book reading needs
// of each card — name, nickname, first phone, first e-mail, first organization component,
// job title and note. Handles folded lines, backslash escapes, 2.1 quoted-printable with
// soft line breaks and CHARSET conversion (through iconv). Pure functions; thread-safe.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kithward_lib::platform::vcard {

// The seven values of one card, in row order: name (FN, else composed from N), nickname,
// phone, email, organization, title, note. A missing value is empty text; tab, carriage
// return and line feed inside a value are each replaced by one space, as the address-book
// rows require. Values are UTF-8 (ill-formed bytes become U+FFFD).
using CardValues = std::array<std::string, 7>;

// Every card between BEGIN:VCARD and END:VCARD, in file order (cards nested inside a card,
// as 2.1's AGENT allows, are not cards of their own). A card the text ends inside of is
// not a card.
std::vector<CardValues> read_cards(std::string_view text);
// As read_cards, handing each card to `each` as it ends, so that no list of cards is held.
// Answers how many cards the text ends inside of (0 or 1): a file cut off before its last
// END:VCARD.
std::size_t for_each_card(std::string_view text, const std::function<void(CardValues&&)>& each);

}  // namespace kithward_lib::platform::vcard
