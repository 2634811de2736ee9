// SPDX-License-Identifier: MIT
/*
 * fuzz_xdr_login.cpp - corvane-xdrd's check of a client's answer to the
 * salt, with any salt, password and answer.
 *
 * Input: a length byte and that many bytes of salt, the same for the
 * password, then the answer to the end of the input.
 */
#include "byte_reader.h"
#include "expect.h"
#include "protocol.h"

#include <cctype>
#include <string>

using corvane_xdrd::answer_matches;
using fuzzhid::expect;

namespace {

constexpr size_t kSha1HexDigits = 40;

std::string take(fuzzhid::ByteReader &in, size_t n)
{
	std::string text;
	for (size_t i = 0; i < n && !in.empty(); i++)
		text += static_cast<char>(in.u8());
	return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzzhid::ByteReader in(data, size);
	const std::string salt = take(in, in.u8());
	const std::string password = take(in, in.u8());
	const std::string answer = take(in, size);

	const bool matches = answer_matches(salt, password, answer);
	if (matches) {
		expect(answer.size() == kSha1HexDigits, "a good answer is 40 characters");
		for (const char c : answer)
			expect(std::isxdigit(static_cast<unsigned char>(c)) != 0,
			       "a good answer is hex digits");
	}
	// Either case of the hex digits, and nothing else, makes no difference.
	std::string swapped = answer;
	for (char &c : swapped) {
		const auto u = static_cast<unsigned char>(c);
		if (std::isxdigit(u) != 0 && std::isalpha(u) != 0)
			c = static_cast<char>(std::isupper(u) != 0 ? std::tolower(u) : std::toupper(u));
	}
	expect(answer_matches(salt, password, swapped) == matches, "the answer's case makes no difference");
	return 0;
}
