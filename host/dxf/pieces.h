// A large ENTITIES section read in pieces by a pool of threads, for the structure reader.
#ifndef KHOST_DXF_PIECES_H
#define KHOST_DXF_PIECES_H

#include "dxf/reader.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace khost::dxf::detail {

// A thread of the pool takes the next piece and reads its entities; the reader's thread checks
// the pieces in file order as they are read (what they take in memory, the applications they
// name) and gives each its place in the drawing; a thread then moves its entities into blocks
// of the drawing's own form, and the drawing takes the blocks in order. So the entities' memory
// is made and filled on the reading threads, and the reader's thread only counts, checks and
// indexes handles. The threads read at most a few pieces ahead of the placing, so that what
// waits to be placed stays small.
//
// A piece starts at a line that reads as group 0 followed by one that is no integer, and must
// read cleanly up to its exact end: the first piece that does not, and all after it, are left
// to the reader's one pass, which then reports the first error as it is; so is a piece whose
// entities would go over the memory budget, which the one pass refuses at the entity that does.
// A piece that meets the section's end at an entity's place ends the section there.
class PieceReading {
public:
    // Reads from where the reader is, in the ENTITIES section.
    explicit PieceReading(Reader& reader) : r_(reader) {}
    PieceReading(const PieceReading&) = delete;
    PieceReading& operator=(const PieceReading&) = delete;
    ~PieceReading() { stopPool(); }

    // Reads what pieces it can and joins their entities to the drawing, leaving the reader at
    // the section's end or where its one pass goes on; false on an error the reader reports
    // (an entity over the memory budget). A section too small to share, or a machine of one
    // thread, is left to the one pass whole.
    bool run();

    static constexpr size_t kPieceBytes = 256u << 10;

private:
    enum State { Reading, Read, Unread, Placing, Placed };
    struct Piece {
        std::vector<Reader::Parsed> parsed;
        size_t lines = 0;             // the lines it read
        const char* stop = nullptr;   // where the section ended inside it, if it did
        size_t stopLines = 0;         // the lines before that end
        size_t cost = 0;              // what its entities take, as the budget counts it
        size_t withHandle = 0;
        std::vector<std::string> apps;  // the applications its extended data names, in order
        size_t first = 0;             // its first entity's place among the entities read here
        size_t count = 0;             // its entities
        std::vector<std::pair<uint32_t, size_t>> handlePlaces;  // entity id -> handle's place
        State state = Reading;
    };
    // A block of entities of the drawing's list, filled by the placing threads.
    struct ReadBlock {
        std::unique_ptr<Entity[]> entities;
        std::unique_ptr<uint64_t[]> handles;  // the entities' handles, for the drawing's index
    };

    // Where the pieces start, then where the last one ends; false when there are too few.
    bool findPieces();
    // On a thread of the pool: reads piece i; false when it does not read cleanly to its end.
    bool readPiece(Piece& piece, size_t i);
    // On a thread of the pool: moves a piece's entities into their blocks.
    void place(Piece& piece);
    // A thread of the pool: places the pieces checked, else reads the next.
    void work();
    void stopPool();
    // The drawing takes, in order, the blocks that the pieces placed so far fill; last: the
    // last one too, however full.
    void takeBlocks(bool last);
    // Takes the pieces placed in order since the last time; wait: waits for all given.
    void takePlaced(bool wait);
    // Waits for piece j to be read, taking what is placed meanwhile.
    void waitFor(size_t j);
    // Joins the entities of piece j one by one, as the one pass does.
    bool joinEach(Piece& piece);
    // Checks piece j and gives it to the pool to place.
    void give(Piece& piece, size_t j);

    Reader& r_;
    std::vector<const char*> starts_;
    size_t count_ = 0;  // pieces
    std::vector<Piece> pieces_;
    // The blocks the entities are placed in, by their place among the entities read here, when
    // these start at a block's start of the drawing's list (else each joins as it is read).
    size_t base_ = 0;
    bool inBlocks_ = false;
    std::vector<ReadBlock> blocks_;

    std::mutex lock_;
    std::condition_variable toMain_, toPool_;
    size_t taken_ = 0;   // pieces taken to read
    unsigned idle_ = 0;  // threads waiting for work
    size_t placed_ = 0;  // pieces placed (or joined), in order
    std::vector<size_t> toPlace_;
    bool stopping_ = false;
    size_t ahead_ = 0;  // pieces the threads may read ahead of the placing
    std::vector<std::thread> pool_;

    // The reader's thread only.
    size_t given_ = 0;           // pieces checked, in order (given their places, or joined)
    size_t entitiesGiven_ = 0;   // entities of the pieces given places
    size_t placedEntities_ = 0;  // entities of the pieces placed so far, in order
    size_t adopted_ = 0;         // entities the drawing has taken
};

}  // namespace khost::dxf::detail

#endif
