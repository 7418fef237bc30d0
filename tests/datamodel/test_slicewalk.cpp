// Slice map of a transfer file: next offset, next slice, completion checks and restarts.
#include <vector>

#include <boost/lexical_cast.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "common/datamodel/CFileSlice.h"
#include "common/datamodel/CTransferFileInfo.h"
#include "common/datamodel/FileInfoColumns.h"

namespace {

// One slice in short form. The end is inclusive, so {0, 99} is 100 bytes and the next slice starts
// at 100. A slice with both flags left out is free to be handed out.
struct SliceSpec {
    uint64_t start;
    uint64_t end;
    bool completed = false;
    bool created = false;
};

boost::shared_ptr<CFileSlice> MakeSlice(const SliceSpec& spec)
{
    boost::shared_ptr<CFileSlice> slice = boost::make_shared<CFileSlice>();
    slice->SetTransferStartOffset(spec.start);
    slice->SetTransferEndOffset(spec.end);
    slice->SetTransferCompleted(spec.completed);
    slice->SetCreationComplete(spec.created);
    return slice;
}

// The order of the specs does not matter, because the file keeps its slices by start offset.
boost::shared_ptr<CTransferFileInfo> MakeFile(const std::vector<SliceSpec>& specs)
{
    boost::shared_ptr<CTransferFileInfo> file = boost::make_shared<CTransferFileInfo>();
    for (const SliceSpec& spec : specs)
        file->InsertFileSlices(MakeSlice(spec));
    return file;
}

TEST(SliceWalk, NextTransferStartOffset)
{
    // With the hint on, the walk looks for the first hole: {0, 99} and {200, 299} give 100. With
    // the hint off it goes straight past the last slice, giving 300. A walk that finds no hole
    // turns the hint off, as in the contiguous case, where 199 + 1 = 200 is returned.
    const struct {
        const char* name;
        std::vector<SliceSpec> slices;
        bool hint;
        uint64_t expected;
        bool hintAfter;
    } cases[] = {
        {"empty", {}, true, 0, true},
        {"contiguous", {{0, 99}, {100, 199}}, true, 200, false},
        {"gap, hint on", {{0, 99}, {200, 299}}, true, 100, true},
        {"gap, hint off", {{0, 99}, {200, 299}}, false, 300, false},
        {"no first slice", {{100, 199}, {200, 299}}, true, 0, true},
    };
    for (const auto& c : cases) {
        auto file = MakeFile(c.slices);
        file->SetSearchNextTransferStartOffset(c.hint);
        EXPECT_EQ(c.expected, file->GetNextTransferStartOffset()) << c.name;
        if (c.slices.empty())
            continue;
        // The hint shows in a second call after a gap is added past the end.
        file->InsertFileSlices(MakeSlice({1000, 1099}));
        // The added slice leaves a hole before 1000. If the hint is still on, that hole or an
        // earlier one is found. If it is off, the answer is 1099 + 1 = 1100, even though 200 is
        // free in the contiguous case.
        const uint64_t again = file->GetNextTransferStartOffset();
        if (c.hintAfter) {
            EXPECT_LT(again, 1000u) << c.name;
        } else {
            EXPECT_EQ(1100u, again) << c.name;
        }
    }
}

TEST(SliceWalk, GapAtStartOfReloadedMapIsFilledFirst)
{
    // Slices reloaded from a store, without the first one.
    auto file = MakeFile({{200, 299}, {300, 399}});
    file->SetFileSize(400);
    file->SetSliceSize(100);
    // Two slices are waiting, but the hole at offset 0 comes before them, so none is handed out
    // yet.
    EXPECT_EQ(nullptr, file->GetNextTransferFileSlice(false));
    // 400 bytes in slices of 100 need four slices, and the map holds two.
    EXPECT_FALSE(file->CheckCreateSliceComplete());

    std::vector<uint64_t> created;
    // The first call gives 0, the next 100. After that the map runs without a hole to 399, the
    // call gives 400, and the loop ends at the file size.
    for (uint64_t start = file->GetNextTransferStartOffset(); start < 400; start = file->GetNextTransferStartOffset()) {
        // Ends the test if the offset should stop advancing; otherwise the loop would never
        // finish.
        ASSERT_LT(created.size(), 10u);
        created.push_back(start);
        // The new slices are marked as created, so the lookup after the loop passes over them and
        // reaches the one at 200.
        file->InsertFileSlices(MakeSlice({start, start + 99, false, true}));
    }
    EXPECT_EQ((std::vector<uint64_t>{0, 100}), created);
    EXPECT_EQ(4, file->GetFileSliceCount());
    // The reloaded slices are handed out once the gap is closed.
    auto slice = file->GetNextTransferFileSlice(false);
    ASSERT_NE(nullptr, slice);
    EXPECT_EQ(200u, slice->GetTransferStartOffset());
}

TEST(SliceWalk, NextTransferFileSlice)
{
    // A slice is handed out only if it is neither completed nor created. The walk goes in order of
    // offset and stops at the first hole, so the free slice at 300 is not reached while 100 to 299
    // is missing.
    const struct {
        const char* name;
        std::vector<SliceSpec> slices;
        long long expected;  // start offset, or -1 for null
    } cases[] = {
        {"empty", {}, -1},
        {"third free", {{0, 99, true, false}, {100, 199, false, true}, {200, 299, false, false}}, 200},
        {"stops at gap", {{0, 99, true, false}, {300, 399, false, false}}, -1},
        {"all done", {{0, 99, true, false}, {100, 199, true, true}}, -1},
    };
    for (const auto& c : cases) {
        auto file = MakeFile(c.slices);
        auto slice = file->GetNextTransferFileSlice(false);
        if (c.expected < 0) {
            EXPECT_EQ(nullptr, slice) << c.name;
        } else {
            ASSERT_NE(nullptr, slice) << c.name;
            EXPECT_EQ(static_cast<uint64_t>(c.expected), slice->GetTransferStartOffset()) << c.name;
        }
    }
}

TEST(SliceWalk, NextTransferFileSliceHint)
{
    // A full walk that finds nothing turns the hint off; a gap leaves it on.
    auto done = MakeFile({{0, 99, true, false}});
    // The only slice is done, so this walk reaches the end and switches further searching off.
    // That is why the free slice added next stays unseen by the plain call.
    EXPECT_EQ(nullptr, done->GetNextTransferFileSlice(false));
    done->InsertFileSlices(MakeSlice({100, 199}));
    EXPECT_EQ(nullptr, done->GetNextTransferFileSlice(false));
    // Passing true searches in spite of the hint.
    EXPECT_NE(nullptr, done->GetNextTransferFileSlice(true));
    // After this reset a plain call finds the slice again.
    done->InitFileSliceCreationCompleted();
    EXPECT_NE(nullptr, done->GetNextTransferFileSlice(false));

    auto gapped = MakeFile({{0, 99, true, false}, {300, 399}});
    EXPECT_EQ(nullptr, gapped->GetNextTransferFileSlice(false));
    // Closes the hole from 100 to 299. The earlier walk stopped at that hole and did not reach the
    // end, so no reset is needed before the next call.
    gapped->InsertFileSlices(MakeSlice({100, 299}));
    auto slice = gapped->GetNextTransferFileSlice(false);
    ASSERT_NE(nullptr, slice);
    EXPECT_EQ(100u, slice->GetTransferStartOffset());
}

TEST(SliceWalk, CheckCreateSliceComplete)
{
    // The slice count needed is the file size divided by the slice size, rounded up: 10 by 4 needs
    // 3, 8 by 4 needs 2. A completed slice counts as created even without the created flag. An
    // empty file still needs one slice, and for a file with content a slice size of zero or less
    // gives false, which also avoids dividing by it.
    const struct {
        const char* name;
        uint64_t fileSize;
        int64_t sliceSize;
        std::vector<SliceSpec> slices;
        bool expected;
    } cases[] = {
        {"empty file, one slice", 0, 0, {{0, 0, false, true}}, true},
        {"empty file, no slice", 0, 0, {}, false},
        {"10 by 4 needs 3", 10, 4, {{0, 3, false, true}, {4, 7, false, true}}, false},
        {"10 by 4 has 3", 10, 4, {{0, 3, false, true}, {4, 7, false, true}, {8, 9, false, true}}, true},
        {"8 by 4 has 2", 8, 4, {{0, 3, false, true}, {4, 7, true, false}}, true},
        {"one not created", 8, 4, {{0, 3, false, true}, {4, 7, false, false}}, false},
        {"no slice size", 8, 0, {{0, 7, false, true}}, false},
        {"negative slice size", 8, -4, {{0, 7, false, true}}, false},
    };
    for (const auto& c : cases) {
        auto file = MakeFile(c.slices);
        file->SetFileSize(c.fileSize);
        file->SetSliceSize(c.sliceSize);
        EXPECT_EQ(c.expected, file->CheckCreateSliceComplete()) << c.name;
    }
}

TEST(SliceWalk, AttachSignalAndAllCompleted)
{
    auto empty = MakeFile({});
    EXPECT_FALSE(empty->CheckSignalAttachFileCompleted());
    EXPECT_FALSE(empty->IsTransferCompletedAllFileSlice());
    // Having no slices does not count as finished by itself. Only this flag says that no more
    // slices will come, and then an empty map is complete.
    empty->SetCreationSliceCompleted(true);
    EXPECT_TRUE(empty->IsTransferCompletedAllFileSlice());
    EXPECT_TRUE(empty->CheckSignalAttachFileCompleted());
    // The signal is given once: the call that returns true uses it up, so the file is not attached
    // twice.
    EXPECT_FALSE(empty->CheckSignalAttachFileCompleted());

    auto file = MakeFile({{0, 9, true, true}, {10, 19, false, true}});
    file->SetCreationSliceCompleted(true);
    EXPECT_FALSE(file->CheckSignalAttachFileCompleted());
    EXPECT_FALSE(file->IsTransferCompletedAllFileSlice());
    // The last open slice is completed, and with the creation flag already set both checks now
    // turn true.
    file->GetFileSliceFromStartOffset(10)->SetTransferCompleted(true);
    EXPECT_TRUE(file->IsTransferCompletedAllFileSlice());
    EXPECT_TRUE(file->CheckSignalAttachFileCompleted());
    EXPECT_FALSE(file->CheckSignalAttachFileCompleted());
    file->PrepareRetryTransfer();  // a new attempt may signal again once all slices exist
    // The slices are all still completed, so the false comes from the retry having cleared the
    // creation flag. Setting it again is enough for a second signal.
    EXPECT_FALSE(file->CheckSignalAttachFileCompleted());
    file->SetCreationSliceCompleted(true);
    EXPECT_TRUE(file->CheckSignalAttachFileCompleted());
}

TEST(SliceWalk, MapAccessors)
{
    auto first = MakeSlice({0, 9});
    auto file = MakeFile({{20, 29}});
    file->InsertFileSlices(first);
    file->InsertFileSlices(MakeSlice({0, 5}));  // same start: the first one stays
    EXPECT_EQ(2, file->GetFileSliceCount());
    EXPECT_EQ(first, file->GetFileSliceFromStartOffset(0));
    EXPECT_EQ(first, file->GetFileSliceFromIndex(0));
    // Indexes follow the start offsets: the slice at 20 was inserted first but has index 1.
    EXPECT_EQ(20u, file->GetFileSliceFromIndex(1)->GetTransferStartOffset());
    // An index below zero or past the end gives null, as does an unknown offset.
    EXPECT_EQ(nullptr, file->GetFileSliceFromIndex(-1));
    EXPECT_EQ(nullptr, file->GetFileSliceFromIndex(2));
    // Offset 5 lies inside the slice 0 to 9, but the lookup matches exact start offsets only.
    EXPECT_EQ(nullptr, file->GetFileSliceFromStartOffset(5));
    file->EraseFileSlice(0);
    // Erasing an offset that is not in the map changes nothing.
    file->EraseFileSlice(77);
    EXPECT_EQ(1, file->GetFileSliceCount());
}

TEST(SliceWalk, InitFileSliceRestartsEverySlice)
{
    auto file = MakeFile({{0, 9, true, true}, {10, 19, false, true}});
    file->GetFileSliceFromIndex(0)->SetTotalTransferBytes(10);
    file->GetFileSliceFromIndex(1)->SetTotalTransferBytes(4);
    file->GetFileSliceFromIndex(1)->SetTransferBytes(4);
    file->GetFileSliceFromIndex(1)->SetTransferStart(true);
    file->SetTransferBytes(20);

    file->InitFileSlice();
    // The file's counter gives back what its slices had counted: 20 - (10 + 4) = 6. The rest is
    // kept, so the counter is not simply set to zero.
    EXPECT_EQ(6u, file->GetTransferBytes());
    for (int i = 0; i < 2; ++i) {
        auto slice = file->GetFileSliceFromIndex(i);
        EXPECT_EQ(0, slice->GetTotalTransferBytes());
        EXPECT_EQ(0, slice->GetTransferBytes());
        EXPECT_FALSE(slice->IsTransferCompleted());
        EXPECT_FALSE(slice->IsCreationComplete());
        EXPECT_FALSE(slice->IsTransferStart());
    }
}

TEST(SliceWalk, InitFileSliceCreationCompletedKeepsMovedSlices)
{
    auto file = MakeFile({{0, 9, true, true}, {10, 19, false, true}});
    // Slice 0 is completed and has moved 10 bytes, while slice 1 was only created and started. The
    // reset must leave the first alone and free the second.
    file->GetFileSliceFromIndex(0)->SetTotalTransferBytes(10);
    file->GetFileSliceFromIndex(1)->SetTransferStart(true);
    file->SetSearchNextTransferStartOffset(false);
    file->InitFileSliceCreationCompleted();

    auto moved = file->GetFileSliceFromIndex(0);
    EXPECT_TRUE(moved->IsTransferCompleted());
    EXPECT_TRUE(moved->IsCreationComplete());
    EXPECT_EQ(10, moved->GetTotalTransferBytes());
    auto pending = file->GetFileSliceFromIndex(1);
    EXPECT_FALSE(pending->IsCreationComplete());
    EXPECT_FALSE(pending->IsTransferStart());
    // With its created flag cleared, the pending slice can be handed out again; slice 0 is passed
    // over because it is completed.
    EXPECT_EQ(pending, file->GetNextTransferFileSlice(false));
}

TEST(FileSlice, SetValueLoadsColumns)
{
    // Fills a slice from column names and text values. The offsets lie beyond 32 bits, 2^32 and
    // 2^33 - 1, so a narrower type on the way would cut them. The byte counts are signed, and a
    // flag is true for a number other than 1 as well, here 2.
    CFileSlice slice;
    slice.SetValue(FILESLICE_TRANSFER_START_OFFSET_COLUMN_NAME, "4294967296");
    slice.SetValue(FILESLICE_TRANSFER_END_OFFSET_COLUMN_NAME, "8589934591");
    slice.SetValue(FILESLICE_TOTAL_TRANSFER_BYTES_COLUMN_NAME, "-3");
    slice.SetValue(FILESLICE_TRANSFER_BYTES_COLUMN_NAME, "12");
    slice.SetValue(FILESLICE_IS_TRANSFER_COMPLETED_COLUMN_NAME, "2");
    // A name that matches none of the fields checked below is accepted without an exception.
    slice.SetValue("fileSliceId", "id");
    EXPECT_EQ(4294967296u, slice.GetTransferStartOffset());
    EXPECT_EQ(8589934591u, slice.GetTransferEndOffset());
    EXPECT_EQ(-3, slice.GetTotalTransferBytes());
    EXPECT_EQ(12, slice.GetTransferBytes());
    EXPECT_TRUE(slice.IsTransferCompleted());

    // Text that is no number throws, and the conversion has to come before the assignment: the two
    // checks that follow expect the earlier end offset and flag to be unchanged.
    EXPECT_THROW(slice.SetValue(FILESLICE_TRANSFER_END_OFFSET_COLUMN_NAME, "ten"), boost::bad_lexical_cast);
    EXPECT_THROW(slice.SetValue(FILESLICE_IS_TRANSFER_COMPLETED_COLUMN_NAME, "x"), boost::bad_lexical_cast);
    EXPECT_EQ(8589934591u, slice.GetTransferEndOffset());
    EXPECT_TRUE(slice.IsTransferCompleted());
}

}  // namespace
