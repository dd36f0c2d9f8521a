// Fuzz target: the BLOB chains. The input is laid over R.blb of the work
// table from the first block on (the header from the template); the table is
// then either read, its memos included, or written to once (a row appended,
// changed or deleted, as a hash of the input chooses). The indexes are not
// walked: the input does not reach them. The only failure allowed is an
// engine error.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/fuzz_table_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace fuzz_table;
    const std::string& base = Template().Files.at("R.blb");
    OfferSeed("sound", base.substr(512, 6 * 512));
    ReadAndWrite(DamagedOverlay("R.blb", 512, Data, Size), LeavesAsIs(base, 512, Data, Size),
                 {.Blobs = true, .Indexes = false}, {}, OperationOf(Data, Size));
    return 0;
}
