// Fuzz target: the data file's header and field definitions. The input is
// laid over R.dat of the work table from its first byte (the records follow
// from the template); the table is then read whole and written to. The only
// failure allowed is an engine error.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/fuzz_table_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace fuzz_table;
    const std::string& base = Template().Files.at("R.dat");
    OfferSeed("sound", base.substr(0, 512 + 4 * 768));
    ReadAndWrite(DamagedOverlay("R.dat", 0, Data, Size), LeavesAsIs(base, 0, Data, Size));
    return 0;
}
