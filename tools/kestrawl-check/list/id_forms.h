// The forms in which a list names a player, as the checker knows them: the
// unsigned decimal 64-bit ID the stand-in host renders, the same with
// leading zeros, and the Steam ID forms STEAM_X:Y:Z, [U:1:Z] and U:1:Z that
// it converts to one; and what spreadsheets, browsers and chat do to an ID.
// Pure: text in, text out.
#pragma once

#include <string>
#include <vector>

namespace listcheck
{

// The decimal the stand-in host renders for a Steam ID written as
// STEAM_X:Y:Z, [U:1:Z] or U:1:Z (letter case ignored), or "" when text is
// none of them.
std::string SteamIdAsDecimal(const std::string &text);

// The form the stand-in host renders for an all-digit text with leading
// zeros, or "" when there is none ("0" alone has none: it is rendered so).
std::string WithoutLeadingZeros(const std::string &text);

// Whether text is an ID in a form the checker knows: a decimal (no sign, no
// overflow, leading zeros or not) or a Steam ID.  One ID text is one ID,
// alone, before a comment, in a row and in a link alike.
bool HasIdForm(const std::string &text);

// The account text names, as the decimal the stand-in host renders for it:
// for a decimal, with or without leading zeros, and for a Steam ID; "" for
// any other text.  Two texts with the same account name one player.
std::string AccountOf(const std::string &text);

// Whether text is an ID form once its blanks are removed: an ID with a
// stray blank inside, which the check warns of on its own.
bool HasIdFormBlanksAside(const std::string &text);

// The IDs written in text, as a table export or a pasted link leaves them:
// text split at blanks (Unicode ones too, and invisible characters
// dropped) and the separators of a table's row (",", ";", quotes), and in a
// link also at "/", "?", "#", "&" and "=", and every part that has an ID
// form, each once, letter case ignored, in their order.
std::vector<std::string> IdsIn(const std::string &text);

// IdsIn(text) when they stand inside other text; empty when text has an ID
// form itself, blanks aside.
std::vector<std::string> IdsInsideText(const std::string &text);

// The first number in text that a spreadsheet wrote in scientific notation
// ("7.65612E+16", "7,65612E+16"), as a column of IDs comes out of one that
// took them for numbers, or "".
std::string ScientificNumberIn(const std::string &text);

// The name of the first invisible character or Unicode blank in text (a
// no-break space, a zero-width space, ...), in words, or "".  The UTF-8
// byte-order mark has findings of its own.
std::string InvisibleIn(const std::string &text);

// text with its Unicode blanks made spaces and its invisible characters
// removed, as an ID pasted from chat or a web page means it.
std::string WithoutInvisibles(const std::string &text);

// The name a profile link gives in place of an ID (".../id/NAME/"), or "".
std::string VanityNameIn(const std::string &text);

// The ID a chat command names in a comment line ("/ban ID ..."): a "/",
// a word, blanks, then an ID text, or "".  *command is set to "/WORD".
std::string CommandIdIn(const std::string &trimmed, std::string *command);

} // namespace listcheck
