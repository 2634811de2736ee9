// SPDX-License-Identifier: MIT
/*
 * replay_main.cpp - runs a fuzz target over saved inputs without libFuzzer,
 * so that the seed corpus and every regression input run in the ordinary
 * builds, gcc and sanitizers included.
 *
 * Arguments: files or directories of inputs. A directory that does not exist
 * is passed over (a target may have no regressions yet); no input at all is
 * a failure.
 */
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Optional, as under libFuzzer: only the driver's targets have one.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> inputs_in(const fs::path &path)
{
	std::vector<fs::path> inputs;
	if (fs::is_directory(path)) {
		for (const fs::directory_entry &entry : fs::directory_iterator(path))
			if (entry.is_regular_file())
				inputs.push_back(entry.path());
		std::sort(inputs.begin(), inputs.end());
	} else if (fs::exists(path)) {
		inputs.push_back(path);
	} else {
		fprintf(stderr, "replay: no %s, passed over\n", path.string().c_str());
	}
	return inputs;
}

void run(const fs::path &path)
{
	std::ifstream file(path, std::ios::binary);
	const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
	// Named before the run, so that an abort shows which input it was.
	fprintf(stderr, "replay: %s (%zu bytes)\n", path.string().c_str(), bytes.size());
	LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

}  // namespace

int main(int argc, char **argv)
{
	if (LLVMFuzzerInitialize != nullptr)
		LLVMFuzzerInitialize(&argc, &argv);
	size_t ran = 0;
	for (int i = 1; i < argc; i++) {
		for (const fs::path &input : inputs_in(argv[i])) {
			run(input);
			ran++;
		}
	}
	fprintf(stderr, "replay: %zu inputs, no fault\n", ran);
	return ran > 0 ? 0 : 1;
}
