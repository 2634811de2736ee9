// SPDX-License-Identifier: MIT
// device_text.h - a stick's USB strings as they may be printed: what a
// terminal would act on is escaped, so that a device can neither rewrite a
// line nor fake one. The driver's open line and the tools' listing both
// print them by these.
#ifndef CORVANE_DEVICE_TEXT_H
#define CORVANE_DEVICE_TEXT_H

#include <climits>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string>

namespace corvane {

// C0 and C1 controls, DEL and the Unicode line breaks: what a terminal acts
// on rather than shows, or what ends a line for a reader of a log.
constexpr bool acted_on(uint32_t c)
{
	return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// A character as \xHH (bytes and ASCII), \uHHHH or \UHHHHHHHH.
inline std::string escaped_char(uint32_t c, bool byte)
{
	char text[16];
	if (byte || c <= 0x7F)
		std::snprintf(text, sizeof text, "\\x%02X", static_cast<unsigned>(c));
	else if (c <= 0xFFFF)
		std::snprintf(text, sizeof text, "\\u%04X", static_cast<unsigned>(c));
	else
		std::snprintf(text, sizeof text, "\\U%08X", static_cast<unsigned>(c));
	return text;
}

// Whether the C locale is in force: glibc's writes ASCII alone there, while
// msvcrt's writes U+0080 to U+00FF as single bytes that the console's code
// page shows as other characters; both are held to ASCII.
inline bool ascii_locale()
{
	const char *name = std::setlocale(LC_CTYPE, nullptr);
	return name != nullptr && std::strcmp(name, "C") == 0;
}

// One character of a device string: itself in the locale's encoding when it
// is printable there, else escaped. state is the conversion's, per string.
inline void append_device_char(std::string &out, wchar_t wc, std::mbstate_t &state)
{
	constexpr uint32_t kLastUnicode = 0x10FFFF;
	const auto c = static_cast<uint32_t>(static_cast<wint_t>(wc));
	const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
	char bytes[MB_LEN_MAX];
	auto n = static_cast<size_t>(-1);
	if (!acted_on(c) && !surrogate && c <= kLastUnicode && std::iswprint(static_cast<wint_t>(c)) &&
	    (c <= 0x7F || !ascii_locale()))
		n = std::wcrtomb(bytes, wc, &state);  // -1: the locale's encoding has no such character
	if (n == static_cast<size_t>(-1)) {
		state = std::mbstate_t{};
		out += escaped_char(c, false);
	} else {
		out.append(bytes, n);
	}
}

// A whole device string, printable text unchanged; an absent one as
// "(null)", as the driver has always printed it.
inline std::string device_text(const wchar_t *text)
{
	if (text == nullptr)
		return "(null)";
	std::string out;
	std::mbstate_t state{};
	for (const wchar_t *p = text; *p != L'\0'; ++p)
		append_device_char(out, *p, state);
	return out;
}

}  // namespace corvane

#endif
