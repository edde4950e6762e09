// A large ENTITIES section read in pieces by a pool of threads.
#include "dxf/pieces.h"

#include "dxf/progress.h"
#include "internal.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace khost::dxf::detail {

namespace {

constexpr size_t kBlock = EntityList::kBlock;

// The first entity start at or after the line that follows from: a line that reads as group
// code 0 followed by one that is no integer. Value lines are followed by group codes, which are
// integers, so such a pair is a group 0 and its entity type in any well-formed file; whether
// the pieces met at real group boundaries is checked when they have been read. Null when there
// is none before limit. *marker tells a section's end (ENDSEC, SECTION, EOF) from an entity.
const char* nextEntityStart(const char* from, const char* limit, const char* end, bool* marker) {
    const char* p = static_cast<const char*>(std::memchr(from, '\n', static_cast<size_t>(end - from)));
    if (p == nullptr) return nullptr;
    ++p;
    while (p < limit) {
        const char* valueAt = nullptr;
        std::string_view code = lineAt(p, end, &valueAt);
        if (trimBlanks(code) == "0" && valueAt < end) {
            const char* after = nullptr;
            std::string_view value = lineAt(valueAt, end, &after);
            if (!parseInt(value)) {
                std::string_view v = trimBlanks(value);
                *marker = v == "ENDSEC" || v == "SECTION" || v == "EOF";
                return p;
            }
        }
        p = valueAt;
    }
    return nullptr;
}

}  // namespace

bool PieceReading::findPieces() {
    // At a section's end found on the way, or where no further start is found (the rest is read
    // in one pass).
    starts_.assign(1, r_.p_);
    for (bool marker = false; !marker;) {
        const char* at = starts_.back() + kPieceBytes;
        if (at >= r_.end_ || static_cast<size_t>(r_.end_ - at) < kPieceBytes / 2) break;
        at = nextEntityStart(at, r_.end_, r_.end_, &marker);
        if (at == nullptr) break;
        starts_.push_back(at);
    }
    count_ = starts_.size() - 1;
    return count_ >= 2;
}

bool PieceReading::readPiece(Piece& piece, size_t i) {
    Reader r(r_, std::string_view(starts_[i], static_cast<size_t>(starts_[i + 1] - starts_[i])));
    if (!r.dec_.open(r_.img_.utf8, r_.dbcs_, r_.d_.codePage)) return false;
    // A piece whose entities would take more than the budget's share of its bytes is left to
    // the one pass, which refuses the file before it holds them all.
    const size_t most = static_cast<size_t>(r.end_ - r.p_) * Reader::kBudgetFactor;
    std::unordered_set<std::string> pieceApps;
    Tag t;
    for (;;) {
        const char* at = r.havePending_ ? r.pendingAt_ : r.p_;
        const size_t atLine = r.havePending_ ? r.pendingLine_ : r.line_;
        if (!r.next(t)) break;
        if (t.code != 0) return false;
        std::string_view v = trimBlanks(t.value);
        if (v == "ENDSEC" || v == "SECTION" || v == "EOF") {
            piece.stop = at;
            piece.stopLines = atLine;
            return true;
        }
        Reader::Parsed& e = piece.parsed.emplace_back();
        if (!r.parseEntity(t, e)) return false;
        piece.cost += Reader::cost(e);
        if (piece.cost + piece.parsed.size() * sizeof(Reader::Parsed) > most) return false;
        if (e.haveHandle) ++piece.withHandle;
        for (const XData& x : e.xdata) {
            if (pieceApps.insert(x.app).second) piece.apps.push_back(x.app);
        }
    }
    piece.lines = r.line_;
    return !r.failed_ && !r.havePending_ && r.p_ == r.end_;
}

void PieceReading::place(Piece& piece) {
    // The blocks the entities are the first in are made here.
    Entity* block = nullptr;
    uint64_t* handles = nullptr;
    size_t blockIndex = SIZE_MAX;
    for (size_t i = 0; i < piece.parsed.size(); ++i) {
        const size_t at = piece.first + i;
        if (at / kBlock != blockIndex) {
            blockIndex = at / kBlock;
            std::unique_lock<std::mutex> hold(lock_);
            if (!blocks_[blockIndex].entities) {
                hold.unlock();
                ReadBlock made{EntityList::makeBlock(), std::make_unique<uint64_t[]>(kBlock)};
                hold.lock();
                if (!blocks_[blockIndex].entities) blocks_[blockIndex] = std::move(made);
            }
            block = blocks_[blockIndex].entities.get();
            handles = blocks_[blockIndex].handles.get();
        }
        Reader::Parsed& p = piece.parsed[i];
        Entity& e = block[at % kBlock];
        const auto id = static_cast<uint32_t>(base_ + at + 1);
        Drawing::fillEntity(e, id, std::move(p.type), std::move(p.data), std::move(p.xdata), p.handle);
        handles[at % kBlock] = p.handle;
        if (p.haveHandle && p.handlePlace != 0) piece.handlePlaces.emplace_back(id, p.handlePlace);
    }
    std::vector<Reader::Parsed>().swap(piece.parsed);
}

void PieceReading::work() {
    for (;;) {
        size_t i;
        bool placing;
        {
            std::unique_lock<std::mutex> hold(lock_);
            ++idle_;
            toPool_.wait(hold, [&] {
                return stopping_ || !toPlace_.empty() || (taken_ < count_ && taken_ < placed_ + ahead_);
            });
            --idle_;
            if (stopping_) return;
            placing = !toPlace_.empty();
            if (placing) {
                i = toPlace_.back();
                toPlace_.pop_back();
            } else {
                i = taken_++;
            }
        }
        bool ok = true;
        if (placing) place(pieces_[i]);
        else ok = readPiece(pieces_[i], i);
        {
            std::lock_guard<std::mutex> hold(lock_);
            pieces_[i].state = placing ? Placed : ok ? Read : Unread;
        }
        toMain_.notify_one();
    }
}

void PieceReading::stopPool() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    toPool_.notify_all();
    for (std::thread& t : pool_) t.join();
    pool_.clear();
}

void PieceReading::takeBlocks(bool last) {
    while (adopted_ < placedEntities_) {
        const size_t b = adopted_ / kBlock;
        const size_t n = std::min(kBlock, placedEntities_ - b * kBlock);
        if (n < kBlock && !last) break;
        ReadBlock block;
        {
            std::lock_guard<std::mutex> hold(lock_);
            block = std::move(blocks_[b]);
        }
        r_.d_.adoptReadBlock(std::move(block.entities), n, block.handles.get());
        adopted_ = b * kBlock + n;
    }
}

void PieceReading::takePlaced(bool wait) {
    for (;;) {
        Piece* piece;
        bool wake;
        {
            std::unique_lock<std::mutex> hold(lock_);
            if (wait && placed_ < given_) toMain_.wait(hold, [&] { return pieces_[placed_].state == Placed; });
            if (placed_ >= given_ || pieces_[placed_].state != Placed) break;
            piece = &pieces_[placed_++];
            // Room to read ahead: the threads are woken when half of it is free, so that each
            // wakes to read several pieces in a row rather than one each time.
            wake = idle_ > 0 && taken_ < count_ && taken_ <= placed_ + ahead_ / 2;
        }
        if (wake) toPool_.notify_all();
        for (const auto& [id, at] : piece->handlePlaces) r_.img_.handlePlace[id] = at;
        if (inBlocks_) placedEntities_ = piece->first + piece->count;
    }
    takeBlocks(wait);
}

void PieceReading::waitFor(size_t j) {
    // The reading ahead waits for the placing, which this thread takes meanwhile.
    const Piece& piece = pieces_[j];
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(lock_);
            toMain_.wait(hold, [&] {
                return piece.state != Reading || (placed_ < given_ && pieces_[placed_].state == Placed);
            });
        }
        takePlaced(false);
        std::lock_guard<std::mutex> hold(lock_);
        if (piece.state != Reading) return;
    }
}

bool PieceReading::joinEach(Piece& piece) {
    for (Reader::Parsed& e : piece.parsed) {
        if (!r_.add(e, r_.line_)) return false;
    }
    return true;
}

void PieceReading::give(Piece& piece, size_t j) {
    r_.used_ += piece.cost;
    for (const std::string& app : piece.apps) {
        const size_t at = r_.registerApp(app);
        if (at != kNone) r_.unrecordedApps_.insert(at);
    }
    r_.withHandle_ += piece.withHandle;
    r_.withoutHandle_ += piece.count - piece.withHandle;
    piece.first = entitiesGiven_;
    entitiesGiven_ += piece.count;
    {
        std::lock_guard<std::mutex> hold(lock_);
        piece.state = Placing;
        toPlace_.push_back(j);
    }
    toPool_.notify_one();
    given_ = j + 1;
}

bool PieceReading::run() {
    const unsigned threads = khost::detail::workerThreads();
    if (threads < 2 || r_.havePending_ || r_.failed_ || static_cast<size_t>(r_.end_ - r_.p_) < kPieceBytes * 4)
        return true;
    if (!findPieces()) return true;
    pieces_ = std::vector<Piece>(count_);
    base_ = r_.d_.entities().size();
    inBlocks_ = base_ % kBlock == 0;
    // Every entity takes at least two lines of two bytes.
    if (inBlocks_) blocks_.resize(static_cast<size_t>(r_.end_ - r_.p_) / 4 / kBlock + 2);
    ahead_ = 3 * static_cast<size_t>(threads);
    for (unsigned i = 0; i < threads && i < count_; ++i) pool_.emplace_back([this] { work(); });

    const char* const first = r_.p_;
    for (size_t j = 0; j < count_; ++j) {
        Piece& piece = pieces_[j];
        waitFor(j);
        if (piece.state == Unread) {  // read again from this piece's start, in one pass
            takePlaced(true);
            r_.p_ = starts_[j];
            return true;
        }
        piece.count = piece.parsed.size();
        if (j == 0) {
            // The handle index made for as many entities in every piece's bytes as in the first
            // one's, but for no more than an entity in 128 bytes: so that a first piece unlike
            // the rest makes the index take at most an eighth of the file (16 bytes an entity).
            const size_t bytes = static_cast<size_t>(starts_[count_] - starts_[0]);
            const double each = static_cast<double>(starts_[1] - starts_[0]) / static_cast<double>(piece.count + 1);
            const auto likely = static_cast<size_t>(static_cast<double>(bytes) / each);
            r_.d_.reserveEntities(base_ + std::min(likely, bytes / 128));
        }
        if (inBlocks_ && r_.used_ + piece.cost > r_.budget_) {
            // Joined here one by one, so that the refusal names the entity that goes over the
            // budget; the rest is read in one pass.
            takePlaced(true);
            if (!joinEach(piece)) return false;
            r_.line_ += piece.stop ? piece.stopLines : piece.lines;
            r_.p_ = piece.stop ? piece.stop : starts_[j + 1];
            return true;
        }
        if (!inBlocks_) {  // joined here one by one, after entities of the drawing before
            if (!joinEach(piece)) return false;
            std::vector<Reader::Parsed>().swap(piece.parsed);
            {
                std::lock_guard<std::mutex> hold(lock_);
                piece.state = Placed;
            }
            given_ = j + 1;
            takePlaced(false);
        } else {
            give(piece, j);
        }
        if (piece.stop != nullptr) {  // the section ends here
            takePlaced(true);
            r_.p_ = piece.stop;
            r_.line_ += piece.stopLines;
            return true;
        }
        r_.line_ += piece.lines;
        r_.p_ = starts_[j + 1];
        r_.giveBack(0);  // nothing refers to the text behind a piece read
        reportProgress(static_cast<double>(r_.p_ - first) / static_cast<double>(r_.end_ - first));
    }
    takePlaced(true);
    return true;
}

}  // namespace khost::dxf::detail
