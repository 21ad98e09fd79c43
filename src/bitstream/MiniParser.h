// The base of the parameter-set parsers: fed a byte stream of NAL units with start codes in
// chunks of any size, a parser finds the parameter sets it needs and derives the picture size.
#pragma once

#include <cstdint>

#include "bitstream/Buffer.h"

// The position just after the first 00 00 01 whose first byte lies at most length - 5 into
// the window (so that at least two bytes follow it); null if there is none.
[[nodiscard]] const uint8_t* FindStartCode(const uint8_t* p, int32_t length);

// Picture sizes are kept in 16-bit fields by the video description: a derivation that
// gives anything outside 1 to this is not a picture size.
constexpr int32_t MaxPictureDimension = 65535;

class CMiniParser {
public:
    enum ParserState : int32_t {
        Scanning = 0,
        Done = 1,    // a parameter set was decoded; every further Parse returns 1
        Partial = 2, // a parameter set has begun, the start code that ends it has not arrived
    };

    virtual ~CMiniParser();
    // 0 decoded now (Width, Height valid); 1 nothing decoded by this call (or done earlier);
    // 7 a parameter set has begun and more data is awaited; E_OUTOFMEMORY; E_INVALIDARG.
    [[nodiscard]] virtual int32_t Parse(const uint8_t* data, int32_t length) = 0;

    int32_t State = Scanning;
    // Written only by a successful decode.
    int32_t Width = 0;
    int32_t Height = 0;
    bool Progressive = true; // false when the sequence may code fields
    // While State is Partial: the bytes from the start code of the unfinished set to the end
    // of the data seen.
    CBuffer Store;

protected:
    CMiniParser() = default;

    // The scan both parsers share. A unit whose first header byte masked with headerMask
    // equals headerValue starts a decode, given the bytes from its start code to the end of
    // the data; decode answers 0 (decoded), 7 (incomplete: kept in Store) or anything else
    // (passed over). pending is the parser's buffer of bytes to be scanned again.
    template <class Decode>
    int32_t ScanChunk(CBaseBuffer& pending, const uint8_t* data, int32_t length, uint8_t headerMask,
                      uint8_t headerValue, Decode decode);

private:
    CMiniParser(const CMiniParser&) = delete;
    CMiniParser& operator=(const CMiniParser&) = delete;
};

template <class Decode>
int32_t CMiniParser::ScanChunk(CBaseBuffer& pending, const uint8_t* data, int32_t length, uint8_t headerMask,
                               uint8_t headerValue, Decode decode)
{
    if (State == Done)
        return 1;
    if (length < 0 || (length > 0 && !data))
        return E_INVALIDARG;
    if (State == Partial) {
        HRESULT hr = Store.AppendAndView(data, length);
        if (FAILED(hr))
            return hr;
        State = Scanning;
        Store.Clear(); // its bytes stay readable for this call
    }
    HRESULT hr = pending.AppendAndView(data, length);
    if (FAILED(hr))
        return hr;

    const uint8_t* window = data;
    const uint8_t* const end = data + length;
    for (;;) {
        const uint8_t* s = FindStartCode(window, (int32_t)(end - window));
        if (!s)
            break;
        if ((*s & headerMask) == headerValue) {
            const uint8_t* unit = s - 3;
            int32_t result = decode(unit, (int32_t)(end - unit));
            if (result == 7) {
                // Store is another buffer, so copying from pending's storage is safe.
                pending.Clear();
                State = Partial;
                hr = Store.Assign(unit, (int32_t)(end - unit));
                return FAILED(hr) ? hr : 7;
            }
            if (result == 0) {
                State = Done;
                return 0;
            }
        }
        if (end - (s + 1) <= 4)
            break;
        window = s + 1;
    }
    // A start code counts only with two bytes behind it, so one that the chunk ends right
    // after its header byte spans the last four bytes: keep those for the next chunk.
    if (end - window > 4)
        return SUCCEEDED(pending.Assign(end - 4, 4)) ? 1 : E_OUTOFMEMORY;
    return 1;
}
