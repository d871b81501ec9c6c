/*
 * Pins down when a frame pool reuses a returned frame, frees it or allocates a new one. Acquire
 * hands a frame to the caller and Return gives it back, after which the same pointer may come out
 * again. The PCM pool keeps frames of different shapes side by side, while the video pool drops a
 * frame that does not fit the next request. Pools use a mutex passed in by the caller, so it is
 * declared before them and outlives them.
 */
#include "TestSupport.h"

#include "framework/FramePools.h"

TEST(FramePools, PcmFramesAreReusedOnlyOnAnExactMatch) {
    vptest::TrackedMemoryCheck memory;
    QuorMutex mutex("test", "m_poolMutex");
    PcmFramePool pool(mutex, "test/pcmPool");
    PcmFrame* small = pool.Acquire(2, 256);
    PcmFrame* large = pool.Acquire(2, 1024);
    ASSERT_TRUE(small && large);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(small->samples), reinterpret_cast<uint8_t*>(small) + 32);
    pool.Return(small);
    pool.Return(large);
    EXPECT_EQ(pool.Acquire(2, 1024), large);
    EXPECT_EQ(pool.Size(), 1u);  // the (2, 256) frame stays pooled
    // The second number matches the pooled (2, 256) frame and the first does not, so a match on
    // one of them is not enough.
    PcmFrame* mono = pool.Acquire(1, 256);
    EXPECT_NE(mono, small);
    EXPECT_EQ(pool.Acquire(2, 256), small);
    pool.Return(large);
    pool.Return(mono);
    pool.Return(small);
    PcmFrame* marker = pool.Acquire(0, 0);
    ASSERT_NE(marker, nullptr);
    EXPECT_TRUE(marker->IsTimestampMarker());
    pool.Return(marker);
}

TEST(FramePools, PicturePoolsNeverHandOutAFrameOfAnotherShape) {
    vptest::TrackedMemoryCheck memory;
    QuorMutex mutex("test", "m_poolMutex");
    {
        VideoFramePool videos(mutex, "test/videoPool");
        VideoFrame* a = videos.Acquire(64, 32);
        ASSERT_NE(a, nullptr);
        // The pixels follow the record, from the next 64-byte line on.
        const uint8_t* record = reinterpret_cast<uint8_t*>(a);
        EXPECT_GE(a->pixels, record + sizeof(VideoFrame));
        EXPECT_LT(a->pixels, record + sizeof(VideoFrame) + 64);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(a->pixels) % 64, 0u);
        videos.Return(a);
        // 32x64 has as many pixels as 64x32, so a pool that compared only buffer sizes would
        // wrongly reuse the frame.
        VideoFrame* b = videos.Acquire(32, 64);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->width, 32);
        EXPECT_EQ(b->height, 64);
        EXPECT_EQ(videos.Size(), 0u);  // the 64x32 frame was freed, not kept
        videos.Return(b);
        EXPECT_EQ(videos.Acquire(32, 64), b);
        videos.Return(b);

        YuvFramePool yuvs(mutex, "test/yuvPool");
        struct Shape { uint32_t w, h; int shift; bool alpha; } shapes[] = {
            {16, 8, 1, false}, {16, 8, 1, true}, {16, 8, 0, false}, {17, 9, 1, false}, {17, 9, 1, false}};
        YuvFrame* last = nullptr;
        for (const Shape& s : shapes) {
            YuvFrame* f = yuvs.Acquire(s.w, s.h, s.shift, s.alpha);
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->width, s.w);
            EXPECT_EQ(f->height, s.h);
            EXPECT_EQ(f->chromaShift, s.shift);
            EXPECT_EQ(f->a != nullptr, s.alpha);
            // Chroma sizes round up: 17x9 with shift 1 gives 9 * 5 = 45 bytes per chroma plane
            // after 153 bytes of luma. The planes follow each other without gaps, so u starts at
            // 153 and v at 198.
            const size_t n = size_t(s.w) * s.h, c = size_t((s.w + s.shift) >> s.shift) * ((s.h + s.shift) >> s.shift);
            EXPECT_EQ(f->u, f->y + n);
            EXPECT_EQ(f->v, f->u + c);
            if (s.alpha) {
                EXPECT_EQ(f->a, f->v + c);
            }
            // Only the repeated shape has its address checked; for a new shape the allocator may
            // hand out a freed frame's address again, so a differing pointer could not be
            // demanded.
            if (&s == &shapes[4]) {
                EXPECT_EQ(f, last);  // same shape again: reused
            }
            last = f;
            yuvs.Return(f);
        }
        // Flush markers are freed at once; the pool does not grow.
        size_t before = yuvs.Size();
        YuvFrame* marker = AllocateYuvFrame(0, 0, 0, false);
        ASSERT_NE(marker, nullptr);
        EXPECT_TRUE(marker->IsFlushMarker());
        EXPECT_EQ(marker->a, nullptr);
        yuvs.Return(marker);
        EXPECT_EQ(yuvs.Size(), before);
    }
}

TEST(FramePools, AbsurdSizesAndFailedAllocationsGiveNull) {
    vptest::TrackedMemoryCheck memory;
    // 2^40 pixels become 0 in 32-bit arithmetic, so a size computed that way would pass as tiny.
    EXPECT_EQ(AllocateVideoFrame(1 << 20, 1 << 20), nullptr);
    EXPECT_EQ(AllocateVideoFrame(-1, 5), nullptr);
    EXPECT_EQ(AllocatePcmFrame(-2, 10), nullptr);
    // A 4x4 frame is a valid size, so the null below can only come from the refused allocation.
    OrvanFailAllocationsForTag("VideoFrame");
    EXPECT_EQ(AllocateVideoFrame(4, 4), nullptr);
    OrvanFailAllocationsForTag("");
}
