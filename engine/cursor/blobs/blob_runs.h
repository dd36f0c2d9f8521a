// How the cursor writes BLOB chains. A value goes out in runs of adjacent
// blocks, one write each straight from the value's memory with small block
// headers beside it, wherever that is plain to do (an unenciphered table
// outside a transaction, whose old chain is known from the last read with
// nothing changed since, growing only at the file's end; on an exclusive
// table, only a value longer than its cache holds); otherwise it is copied
// block by block into the block cache and written by the flush.
// Both leave the same bytes in the file.
#pragma once

namespace vorkelen {

// On by default. Off, every chain goes through the block cache; tests set
// it to compare the two ways.
void SetBlobRunWrites(bool Value);
bool BlobRunWrites();

}  // namespace vorkelen
