/* minizip's calls into the file functions an archive is opened with, for the
   Windows builds in place of ioapi.c: the stub opens archives only with its
   own functions (zip_unpacker.cpp), so ioapi.c's C-library stdio ones would be
   dead weight in it. */
#include "ioapi.h"

static voidpf ZCALLBACK openNothing(voidpf opaque, const void* filename, int mode) {
  (void)opaque;
  (void)filename;
  (void)mode;
  return NULL;
}

/* No default functions: an archive opened without its own is not opened. */
void fill_fopen64_filefunc(zlib_filefunc64_def* functions) { functions->zopen64_file = openNothing; }

void fill_zlib_filefunc64_32_def_from_filefunc32(zlib_filefunc64_32_def* both, const zlib_filefunc_def* functions) {
  both->zfile_func64.zopen64_file = NULL;
  both->zfile_func64.zread_file = functions->zread_file;
  both->zfile_func64.zwrite_file = functions->zwrite_file;
  both->zfile_func64.ztell64_file = NULL;
  both->zfile_func64.zseek64_file = NULL;
  both->zfile_func64.zclose_file = functions->zclose_file;
  both->zfile_func64.zerror_file = functions->zerror_file;
  both->zfile_func64.opaque = functions->opaque;
  both->zopen32_file = functions->zopen_file;
  both->ztell32_file = functions->ztell_file;
  both->zseek32_file = functions->zseek_file;
}

voidpf call_zopen64(const zlib_filefunc64_32_def* both, const void* filename, int mode) {
  if (both->zfile_func64.zopen64_file != NULL) {
    return both->zfile_func64.zopen64_file(both->zfile_func64.opaque, filename, mode);
  }
  return both->zopen32_file(both->zfile_func64.opaque, (const char*)filename, mode);
}

long call_zseek64(const zlib_filefunc64_32_def* both, voidpf stream, ZPOS64_T offset, int origin) {
  if (both->zfile_func64.zseek64_file != NULL) {
    return both->zfile_func64.zseek64_file(both->zfile_func64.opaque, stream, offset, origin);
  }
  /* An offset the 32-bit function cannot take is not cut to one it can. */
  if ((uLong)offset != offset) return -1;
  return both->zseek32_file(both->zfile_func64.opaque, stream, (uLong)offset, origin);
}

ZPOS64_T call_ztell64(const zlib_filefunc64_32_def* both, voidpf stream) {
  if (both->zfile_func64.zseek64_file != NULL) {
    return both->zfile_func64.ztell64_file(both->zfile_func64.opaque, stream);
  }
  uLong position = (uLong)both->ztell32_file(both->zfile_func64.opaque, stream);
  return position == MAXU32 ? (ZPOS64_T)-1 : position;
}
