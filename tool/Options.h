// Values that options of the command line take.
#pragma once

/// The longest a probe may wait: a minute.
inline constexpr int MaxProbeMilliseconds = 60000;

/// Reads the value of "--probe-timeout": seconds in decimal with at most three digits after a "." ("1",
/// "0.25", "2.5"), more than 0 and at most a minute, into `milliseconds`. False, leaving it alone, for
/// anything else (a sign, an exponent, a comma, blanks, more digits after the point).
bool ParseProbeSeconds(const char* text, int& milliseconds);
