#pragma once
// The two-sine tone of one DTMF event, continuous across calls to Generate.
#include <cstdint>

class DtmfToneGenerator {
public:
    // event 0-15 (0-9, star 10, hash 11, A-D 12-15); any other gives silence.
    void Init(int sampleRate, int amplitude, int event);
    void Generate(int16_t* buffer, int count);

    int RowHz() const { return row_; }
    int ColumnHz() const { return column_; }

private:
    uint32_t counter_ = 0;
    int row_ = 0;
    int column_ = 0;
    int amplitude_ = 0;
    int rate_ = 8000;
};
