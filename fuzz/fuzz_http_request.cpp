// SPDX-License-Identifier: MIT
/*
 * fuzz_http_request.cpp - the status the metrics endpoint answers a
 * request's head with, for any bytes as the head.
 *
 * Input: the head, request line and headers, as the scraper sent it.
 */
#include "expect.h"
#include "http.h"

#include <string>

using fuzzhid::expect;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string head(reinterpret_cast<const char *>(data), size);
	const int status = corvane_xdrd::status_for_request(head);
	expect(status == 200 || status == 400 || status == 404 || status == 405,
	       "the status is 200, 400, 404 or 405");
	const std::string line = head.substr(0, head.find_first_of("\r\n"));
	if (status == 200 || status == 405)
		expect(line.find(" /metrics") != std::string::npos, "only /metrics is served or refused");
	if (status == 200)
		expect(line.compare(0, 4, "GET ") == 0 || line.compare(0, 5, "HEAD ") == 0,
		       "only GET and HEAD are served");
	return 0;
}
