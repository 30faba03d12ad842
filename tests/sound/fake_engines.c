/* Stand-ins for the two engine libraries: each call appends its name to the
   file named by $OMBRIX_FAKE_ENGINE_LOG, so a test sees what was called, in
   which order. Built as "bass.dll" / "msc.dll" in their own folders. */
#include <stdio.h>
#include <stdlib.h>

static void Note(const char* what) {
  const char* path = getenv("OMBRIX_FAKE_ENGINE_LOG");
  if (!path) return;
  FILE* f = fopen(path, "a");
  if (!f) return;
  fprintf(f, "%s\n", what);
  fclose(f);
}

#ifdef FAKE_BASS
int BASS_Init(int device, unsigned freq, unsigned flags, void* win, const void* clsid) {
  (void)device;
  (void)freq;
  (void)flags;
  (void)win;
  (void)clsid;
  Note("BASS_Init");
  return 1;
}
#else
int MSPLogout(void) {
  Note("MSPLogout");
  return 0;
}
#endif
