// The WebM container parser: one read thread that opens the stream, picks
// the first video track and the wanted audio track, publishes their metadata
// and pushes every block of those tracks, in file order, into two encoded
// frame queues for the decoders.
//
// Metadata. The read thread holds m_metadataMutex from its first step until
// both records are filled (or the open failed); the metadata getters lock
// and unlock it to wait for that moment. Open failure: error 1, zeroed
// records, both queue getters null. A failing packet read: error 2.
//
// Queues. The video queue holds 30 frames when audio is not wanted; with
// audio wanted it is unlimited (reading is paced by the audio queue's 30 s
// span) and lowered to 30 when the file turns out to have no audio track.
//
// Seek (normal mode). Seek() records the target (at most kLastMediaTime)
// and numbers the seek (1 for the first: its generation), and flushes both
// queues; the read thread repositions the demuxer, flushes again, puts a
// flush marker carrying the timestamp of the first packet read after the
// seek, the seek's generation and its target at the front of each queue and
// marks every packet before the target decode-only until the first packet
// at or after it. At the end
// of the stream, and after a read error (error 2), both queues are closed
// and the thread waits for a seek, looking once a millisecond; a seek
// reopens them and reads from its target, also after a read error. A seek
// the demuxer cannot make is a read error: error 2, and the queues are
// closed again.
//
// Every encoded queue has hard limits on its frame count and bytes beside
// its count or span limit. DropAudioTrack (nobody decodes the audio) shuts
// the audio queue down and gives the video queue the limit of files without
// sound.
//
// Loop mode. Every block of a chosen track is kept (m_packets, in file
// order) and the whole media is played again and again: pass k carries
// k * duration on its timestamps. When the file declares no duration, a
// pass lasts from 0 to the last timestamp read plus one frame (the gap
// between the last two timestamps of the seek track), so media time keeps
// growing and the queue limits keep pacing the reading. Every frame names
// its pass ([k * length, (k + 1) * length), the end unknown while the
// length is), so that the audio decoders can start each pass as the first
// and keep its sound within it. The queues are never closed until the parser is destroyed, and
// the downloaded media time is the timestamp of the last block read from the
// file. A seek is served from the kept blocks instead of the file, so that
// the kept list stays the file's blocks once each, in order:
//   - the target names a pass and a time within it: pass target / duration,
//     time target mod duration (without a declared duration: pass 0 and the
//     target itself until the whole file has been read, then the pass
//     length above); frames from then on carry that pass's offset;
//   - when the file has not been read that far yet, the thread first reads
//     on (keeping the blocks but not queueing them) until a block of the seek
//     track (video, else audio) reaches that time or the file ends;
//   - playback restarts at the last kept block of the seek track at or before
//     that time which a decoder can start from (a key frame for video), or
//     at the first kept block, with the flush markers and the decode-only
//     marking of a normal seek; it goes on through the kept blocks and then
//     on through the file where reading had stopped.
#pragma once

#include "framework/IVideoContainerParser.h"
#include "webm/WebVttCues.h"
#include "webm/WebmDemuxer.h"

#include <IQuorStream.h>
#include <QuorMutex.h>
#include <QuorEventCount.h>
#include <QuorSemaphore.h>
#include <QuorThread.h>
#include <TrackableContainer.h>

#include <atomic>
#include <cstdint>

class WebMParser final : public IVideoContainerParser {
public:
    // trackMask: bit 0 audio wanted, bit 1 video wanted. audioTrackOrdinal:
    // 0 the first audio track, 1 the second...; out of range: the first.
    // Returns with the read thread running and holding m_metadataMutex.
    WebMParser(IQuorStream* stream, unsigned trackMask, int32_t audioTrackOrdinal, bool loop);
    // Stops the read thread (closing the queues so that a blocked push
    // returns; a stream read still waiting for data is waited for), then
    // destroys the queues with their frames and frees the kept packets.
    ~WebMParser() override;
    WebMParser(const WebMParser&) = delete;
    WebMParser& operator=(const WebMParser&) = delete;

    bool IsMetadataParsed() override;
    const VideoMetadata* GetVideoMetadata() override;
    const AudioMetadata* GetAudioMetadata() override;
    void CloseQueues() override;
    void DropAudioTrack() override;
    MediaTime GetDuration() override;
    MediaTime GetDownloadedMediaTime() override;
    void Seek(MediaTime target) override;
    EncodedFrameQueue* GetAudioQueue() override;
    EncodedFrameQueue* GetVideoQueue() override;
    int32_t GetError() override;

    // Fixed at construction; frames read it to know who frees their packet.
    bool IsLoopMode() const { return m_loop; }

    // Looping while playing (see IVideoContainerParser). In either mode the
    // read thread consults the wish at each end of pass: a normal-mode
    // parser asked to loop reads the file again from its start (the frames
    // still own their packets), a loop-mode parser asked to stop closes its
    // queues as at the end of a file, and waits for a seek.
    void SetLooping(bool looped, MediaTime end) override;
    MediaTime GetPassLength() override;
    MediaTime GetLoopEnd() override;
    MediaTime GetReadPosition() override { return m_readPosition.load(); }
    bool HasInputEnded() override { return m_inputEnded.load(); }

    // Subtitles: the cues of the first WebVTT track are gathered as its
    // blocks are read (its blocks go to no queue).
    unsigned GetSubtitleTrackCount() override;
    bool GetSubtitleTrack(unsigned index, SubtitleTrackInfo& info) override;
    bool FindSubtitleCue(MediaTime time, SubtitleCue& cue) override { return m_cues.ActiveAt(time, cue); }

    // Audio tracks: listed when the metadata is read (the first
    // kMaxAudioTracks of the file).
    //
    // Switching (normal mode only). SwitchAudioTrack closes the queue read
    // so far (a push into it returns at once), makes the new queue and
    // records the wish; the read thread takes it up at its next step:
    // the new queue becomes the audio queue, the demuxer goes back to the
    // track's pre-roll before the target, and reading goes on from there
    // with a flush marker and decode-only blocks in the new queue only.
    // Until a video block is read that is later than the last one queued,
    // video blocks are passed over (they are queued already), so the video
    // queue sees every block once, in order. A seek pending at the same
    // time is served instead of the repositioning (it feeds the new queue).
    // Queues given out stay allocated until both the read thread has
    // stopped feeding them and the caller has released them.
    unsigned GetAudioTrackCount() override { return IsMetadataParsed() ? m_audioTrackCount : 0; }
    bool GetAudioTrack(unsigned ordinal, AudioTrackInfo& info) override;
    int32_t GetAudioTrackOrdinal() override { return m_audioOrdinal.load(); }
    bool GetAudioTrackMetadata(unsigned ordinal, AudioMetadata& metadata) override;
    EncodedFrameQueue* SwitchAudioTrack(unsigned ordinal, MediaTime target) override;
    void ReleaseAudioQueue(EncodedFrameQueue* queue) override;

private:
    // Read-loop state shared by the normal and the loop-mode loops.
    struct ReadState {
        bool markersPending = false;
        uint32_t generation = 0;  // of the seek the pending markers complete
        MediaTime prerollTarget = kNoMediaTime;
    };
    // A seek as Seek() recorded it: its target and its number.
    struct SeekRequest {
        MediaTime target = kNoMediaTime;
        uint32_t generation = 0;
    };

    void ReadThread();
    bool OpenContainer();
    int FindTrack(WebmTrackType type, int ordinal) const;
    void PopulateVideoMetadata(int track);
    void PopulateAudioMetadata(int track);

    void ReadLoop();
    void LoopModeReadLoop();
    // The demuxer's ReadPacket; malformed blocks it skipped and resyncs it
    // made go to the statistics ("WebMParser/skippedBlocks",
    // "WebMParser/resyncs").
    int ReadFromDemuxer(WebmPacket*& packet);
    // The track a seek positions: video, else audio; -1 when there is none.
    int SeekTrack() const;
    // Loop mode: the kept track a seek positions (video when its blocks are
    // kept, else audio); -1 when there is none.
    int LoopSeekTrack() const;
    // Where reading restarts for a seek to `target`: for an Opus audio
    // track the pre-roll (the track's SeekPreRoll, at least 80 ms) before
    // it, so that the decoder has converged at the target; the blocks
    // before the target stay decode-only. Otherwise the target itself.
    MediaTime PrerollStart(MediaTime target) const;
    // The pending seek, if any.
    bool TakeSeekRequest(SeekRequest& request);
    // Takes the pending seek target, unless Seek() was called again
    // meanwhile.
    void ClearSeekTarget(const SeekRequest& served);
    // The stream ended or broke off (or the seek `served` failed: its
    // target is taken): closes the queues unless a newer seek is pending.
    void EndOfInput(const SeekRequest* served);
    void FlushQueues();
    void CloseVideoThenAudio();
    void SetDownloadedMediaTime(MediaTime time);
    // Read thread: takes up a pending audio switch (the new queue and track
    // become the read ones); true when there was one, with its target.
    bool AdoptAudioSwitch(MediaTime& target);
    // Read thread, normal mode: repositions for the adopted switch.
    void ServeAudioSwitch(MediaTime target, MediaTime passOffset);
    // Read thread: while an audio switch re-reads what was read already,
    // true (packet freed) for a block that was handled before it.
    bool PassedOverBySwitch(WebmPacket* packet, MediaTime passOffset);
    // Fills `metadata` for the file's track `track` (-1: empty).
    void FillAudioMetadata(int track, AudioMetadata& metadata) const;
    // How far before a seek target reading restarts for this sound.
    static MediaTime AudioPreroll(const AudioMetadata& metadata);
    // Under m_seekMutex: frees the queues no one feeds or reads any more.
    void FreeDoneAudioQueuesLocked();
    EncodedFrameQueue* NewAudioQueue();

    // The queue a packet of `track` goes to, or null.
    EncodedFrameQueue* QueueForTrack(unsigned track) const;
    // True when every queue the parser feeds is closed: nobody reads them
    // until a seek reopens them.
    bool AllQueuesClosed();
    // Flush markers (when pending) and the decode-only decision for a packet
    // at media time `time`.
    bool BeginPacket(ReadState& state, MediaTime time);
    // A flush marker carrying `time`, the seek's number and its target into
    // each queue.
    void PushFlushMarkers(MediaTime time, uint32_t generation, MediaTime target);
    // Wraps the packet and pushes it; when the frame cannot be allocated the
    // packet is dropped (freed outside loop mode). In loop mode the frame
    // belongs to the pass [offset, passEnd).
    void PushPacket(EncodedFrameQueue* queue, WebmPacket* packet, MediaTime offset, bool decodeOnly,
                    MediaTime passEnd = kNoMediaTime);
    // Loop mode: the end of the pass that begins at `passStart`
    // (kNoMediaTime while its length is not known).
    MediaTime LoopPassEnd(MediaTime passStart, bool fileDone) const;
    // Loop mode: keeps a packet read from the file; false (packet freed)
    // when it cannot be kept.
    bool RetainPacket(WebmPacket* packet);
    // Loop mode: how long one pass lasts: the declared duration, else the
    // last kept timestamp plus one frame.
    MediaTime PassLength() const;
    // Loop mode: index of the kept packet a seek to `within` restarts at.
    size_t ReplayStartIndex(MediaTime within) const;
    // The read thread waits for a seek or the stop (or, when asked, for
    // queues that are not all closed, which only a seek reopens).
    void ParkUntilSeek(bool whileAllQueuesClosed);
    // Pass bookkeeping of a block read from the file (how far the media
    // reaches, the gap between the seek track's last two blocks).
    void NotePassTimestamp(const WebmPacket* packet);
    // At an end of pass: true when looping is wanted (the pass length is
    // published); otherwise the input has ended (queues closed) and false.
    bool ContinuesAtPassEnd();
    // Normal mode at the end of the file: true when reading goes on from
    // the start for the next pass (passOffset moved on); false when the
    // input ends here (the caller closes the queues as at any end).
    bool WrapNormalPass(MediaTime& passOffset);
    // Normal mode: the time within the media that a seek to `target` reads
    // from, and the pass offset it plays with.
    MediaTime NormalSeekWithin(MediaTime target, MediaTime& passOffset);
    // True (and the input ended: queues closed) when looping is off and a
    // block at `time` lies past where the playback ends. The read position
    // is published first, so that SetLooping's caller either sees a block
    // past the end or the block is held back.
    bool EndsBeforeBlock(MediaTime time);
    // After a seek while looping is off: the end is the end of its pass.
    void SetLoopEndAfterSeek(MediaTime passOffset);
    // Read thread, before the metadata is published: the audio tracks
    // (`chosen` the one read).
    void FindAudioTracks(int chosen);
    // Read thread, before the metadata is published: the WebVTT tracks.
    void FindSubtitleTracks();
    // A block of the subtitle track becomes a cue and is freed: true. Any
    // other block (or none): false.
    bool KeepSubtitle(WebmPacket* packet);

    VideoMetadata m_videoMetadata;
    AudioMetadata m_audioMetadata;
    std::atomic<bool> m_metadataParsed{false};
    QuorMutex m_metadataMutex;
    QuorSemaphore m_threadStarted;
    QuorMutex m_downloadedMediaTimeMutex;
    // The queue being fed; replaced by the read thread when it adopts a
    // switch. Every audio queue made is in m_audioQueues until freed.
    std::atomic<EncodedFrameQueue*> m_audioQueue{nullptr};
    EncodedFrameQueue* m_videoQueue = nullptr;
    WebmDemuxer* m_context = nullptr;
    IQuorStream* m_stream;
    std::atomic<int> m_videoTrack{-1};
    std::atomic<int> m_audioTrack{-1};
    int m_audioTrackOrdinal;
    std::atomic<bool> m_stopRequested{false};
    bool m_loop;
    QuorThread m_readThread;
    std::atomic<int32_t> m_error{0};
    unsigned m_trackMask;
    std::atomic<MediaTime> m_duration{0};
    MediaTime m_downloadedMediaTime = 0;
    std::atomic<MediaTime> m_seekTarget{kNoMediaTime};
    uint32_t m_seekGeneration = 0;  // calls to Seek() so far; under m_seekMutex
    // Makes Seek's flush and its target one step for the read thread's
    // end-of-stream close: that close can never undo the reopening of a
    // seek whose target it has not seen (decoders would take the closed,
    // empty queues for the end of their input and stop for good).
    QuorMutex m_seekMutex{"WebMParser", "m_seekMutex"};
    QuorEventCount m_seekOrStop{"WebMParser::ReadThread"};  // signalled by Seek and the destructor
    TrackableContainer<WebmPacket*> m_packets;
    // Loop mode: the largest timestamp among the kept packets of the seek
    // track (how far into the media the kept list reaches).
    MediaTime m_keptSeekTrackEnd = 0;
    bool m_anyKeptOnSeekTrack = false;
    uint64_t m_skippedBlocks = 0;  // read thread: the demuxer's counts published so far
    uint64_t m_resyncs = 0;
    MediaTime m_keptEnd = 0;       // the largest timestamp kept, any track
    MediaTime m_lastFrameGap = 0;  // between the two latest seek-track timestamps
    std::atomic<bool> m_loopWanted{false};         // looping as the script wants it now
    std::atomic<MediaTime> m_loopEnd{kNoMediaTime};  // see GetLoopEnd
    std::atomic<MediaTime> m_passLength{0};         // published at the first end of pass
    std::atomic<MediaTime> m_readPosition{0};
    std::atomic<bool> m_inputEnded{false};
    static constexpr unsigned kMaxSubtitleTracks = 8;
    SubtitleTrackInfo m_subtitleTracks[kMaxSubtitleTracks];
    unsigned m_subtitleTrackCount = 0;  // written before the metadata is published
    int m_subtitleTrack = -1;           // the track whose cues are kept; read thread
    WebVttCues m_cues;

    static constexpr unsigned kMaxAudioTracks = 16;
    struct AudioTrackEntry {
        int track = -1;  // the demuxer's track index
        AudioTrackInfo info;
    };
    AudioTrackEntry m_audioTracks[kMaxAudioTracks];
    unsigned m_audioTrackCount = 0;  // written before the metadata is published
    std::atomic<int32_t> m_audioOrdinal{-1};
    MediaTime m_audioPreroll = 0;  // read thread: of the track read now

    // Under m_seekMutex.
    struct AudioQueueSlot {
        EncodedFrameQueue* queue = nullptr;
        bool fed = false;      // the read thread feeds it, or may still take it up
        bool released = false;  // its reader is gone (or never was)
    };
    // Under m_seekMutex: the slot that holds `queue`, or null.
    AudioQueueSlot* SlotOfLocked(EncodedFrameQueue* queue);
    static constexpr unsigned kMaxAudioQueues = 8;
    AudioQueueSlot m_audioQueues[kMaxAudioQueues];
    struct AudioSwitchRequest {
        EncodedFrameQueue* queue = nullptr;  // null: none pending
        int track = -1;
        int32_t ordinal = -1;
        MediaTime target = 0;
        MediaTime preroll = 0;
    } m_audioSwitch;

    // Read thread: an adopted switch re-reading the file.
    struct SwitchReading {
        bool catchingUp = false;       // passing over what was handled before
        bool videoQueued = false;      // a video block was queued before the switch
        MediaTime videoUntil = 0;      // the last video block queued before it
        MediaTime othersUntil = 0;     // the read position before it
        bool markerPending = false;    // the new queue's flush marker is still to come
        MediaTime target = kNoMediaTime;  // its blocks before this are decode-only
    } m_switchReading;
    bool m_anyVideoQueued = false;     // read thread, since the last seek
    MediaTime m_lastVideoQueued = 0;
    uint32_t m_servedGeneration = 0;   // read thread: the seek served last
    std::atomic<uint64_t> m_seekRequests{0};  // Seek() calls so far
    uint64_t m_servedSeekRequests = 0;        // read thread: m_seekRequests when it took its last seek
};
