// Placeholder codec manager: every call answers that the conversion is not possible, until
// the format drivers are in place.
#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <msacm.h>

// Fails before looking at either format, so the destination is left as the caller filled it.
ACMAPI MMRESULT WINAPI acmFormatSuggest(HACMDRIVER, LPWAVEFORMATEX, LPWAVEFORMATEX, DWORD, DWORD) {
    return ACMERR_NOTPOSSIBLE;
}
// Nothing is written through the handle pointer, not even null; the return code alone tells the
// caller that no stream exists.
ACMAPI MMRESULT WINAPI acmStreamOpen(LPHACMSTREAM, HACMDRIVER, LPWAVEFORMATEX, LPWAVEFORMATEX,
                                     LPWAVEFILTER, DWORD_PTR, DWORD_PTR, DWORD) {
    return ACMERR_NOTPOSSIBLE;
}
// Opening never yields a handle here, so whatever value arrives names no stream; this call and the
// ones below therefore answer with a bad handle instead of an impossible conversion.
ACMAPI MMRESULT WINAPI acmStreamSize(HACMSTREAM, DWORD, LPDWORD, DWORD) {
    return MMSYSERR_INVALHANDLE;
}
ACMAPI MMRESULT WINAPI acmStreamPrepareHeader(HACMSTREAM, LPACMSTREAMHEADER, DWORD) {
    return MMSYSERR_INVALHANDLE;
}
ACMAPI MMRESULT WINAPI acmStreamConvert(HACMSTREAM, LPACMSTREAMHEADER, DWORD) {
    return MMSYSERR_INVALHANDLE;
}
ACMAPI MMRESULT WINAPI acmStreamUnprepareHeader(HACMSTREAM, LPACMSTREAMHEADER, DWORD) {
    return MMSYSERR_INVALHANDLE;
}
ACMAPI MMRESULT WINAPI acmStreamClose(HACMSTREAM, DWORD) {
    return MMSYSERR_INVALHANDLE;
}
