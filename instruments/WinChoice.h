#pragma once

class CSynthWin;
class CSynthWins;

// The pitch-period length (a power of two, 64 to 512) for a note of frequency f at
// rate fs: near fs / (0.85 f), the lower power when log2 lies less than 0.05 above it.
int synth_period_len(float f, double fs);
// The synthesis window of size 2 x synth_period_len; the last window when no size
// matches; null when there are no windows.
CSynthWin* choose_synth_win(const CSynthWins& wins, float f, double fs);
// The window of time-coded frames: size 1024, else the last one.
CSynthWin* time_coded_synth_win(const CSynthWins& wins);
