// Component error codes and operation failures on their way to scripts.
#pragma once

#include <cstdint>

struct PlayerStatus {
    int32_t parserError = 0;
    int32_t audioDecoderError = 0;
    int32_t videoDecoderError = 0;
    const char* message = nullptr;

    static PlayerStatus Failure(const char* text) {
        PlayerStatus status;
        status.message = text;
        return status;
    }

    bool IsFailure() const { return parserError || audioDecoderError || videoDecoderError || message; }
    bool HasErrorCodes() const { return parserError || audioDecoderError || videoDecoderError; }
    // The fixed text of the failure, or "" for success.
    const char* GetMessage() const;
};
