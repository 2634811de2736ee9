// SPDX-License-Identifier: MIT
/*
 * byte_reader.h - reads the fuzz input as a stream of small numbers.
 *
 * An exhausted input reads as zeros, so every prefix of an input is an input
 * too and the scripted hidapi's zero choices (success, full length) carry a
 * short input through a whole run.
 */
#ifndef CORVANE_FUZZ_BYTE_READER_H
#define CORVANE_FUZZ_BYTE_READER_H

#include <cstddef>
#include <cstdint>

namespace fuzzhid {

class ByteReader {
public:
	ByteReader() = default;
	ByteReader(const uint8_t *data, size_t size) : data_(data), size_(size) {}

	bool empty() const { return pos_ >= size_; }

	uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }

	// Multi-byte values high byte first, as in the receiver's reports.
	uint16_t u16()
	{
		const unsigned high = u8();
		return static_cast<uint16_t>((high << 8) | u8());
	}

	uint32_t u32()
	{
		const uint32_t high = u16();
		return (high << 16) | u16();
	}

	int32_t i32() { return static_cast<int32_t>(u32()); }

private:
	const uint8_t *data_ = nullptr;
	size_t size_ = 0;
	size_t pos_ = 0;
};

}  // namespace fuzzhid

#endif  // CORVANE_FUZZ_BYTE_READER_H
