/*
 * Picks one fixed text by priority: an explicit message, then the parser's error, the audio
 * decoder's and the video decoder's.
 */
#include "PlayerStatus.h"

const char* PlayerStatus::GetMessage() const {
    if (message) return message;
    if (parserError) {
        switch (parserError) {
            case 1: return "video stream is invalid (could not read metadata)";
            case 2: return "video stream is corrupt";
            default: return "unexpected error";
        }
    }
    // With both decoder errors at 1, only the audio text is returned.
    if (audioDecoderError) return audioDecoderError == 1 ? "audio codec is not supported" : "unexpected error";
    if (videoDecoderError) return videoDecoderError == 1 ? "video codec is not supported" : "unexpected error";
    return "";
}
