// Flash images: UFI files (user flash image files) and the controller's
// flash. A save reads the controller's images into a new UFI file; a load
// reads a UFI set (one file or a numbered series) into a caller's buffer and
// checks it; an update writes the loaded set's images into the flash and
// reads them back, a compare only reads and compares.
#pragma once

#include <cstddef>
#include <string>

#include "api/fsa_status.h"
#include "api/fsa_types.h"

class FSAAPI_CONTEXT;

// The size of the buffer the firmware commands load a set into.
constexpr u32 UFI_COMMAND_BUFFER_SIZE = 0x300000;
// The most images a set holds.
constexpr u32 UFI_MAX_IMAGES = 32;
// The most files a series spans (two digits of the file number).
constexpr u32 UFI_MAX_DISKS = 99;
constexpr char UFI_TITLE[] = "Corvane User Flash Image";
constexpr size_t UFI_TITLE_LENGTH = sizeof(UFI_TITLE) - 1;

#pragma pack(push, 1)
// The head of a UFI set (and of each file of a series), little-endian.
struct UFI_FILE_HEADER {
  char title[32];       // UFI_TITLE, " B", the build as %04d, 0x1A; byte 31 is 0
  u32 checksum;         // calcChecksum of the whole set, taken with the two words below as 0 and ~0
  u32 checksumComplement;
  u32 identity[4];      // the controller's identity as four 16-bit values
  u32 totalSize;        // header, image headers and every image rounded up to 4 bytes
  u32 diskNumber;       // this file's number in the series, from 1
  u32 diskCount;
  u32 imageCount;       // at most UFI_MAX_IMAGES
  u32 buildNumber;
};
// One image of the set; image headers follow the file header.
struct UFI_IMAGE_HEADER {
  u32 imageId;   // what the image is (firmware, BIOS, single flash image)
  u32 offset;    // from byte 0 of the set
  u32 size;
  u32 checksum;  // calcChecksum of the image's bytes
  u32 build;     // the build in the image's flash directory, 0 without one
};
#pragma pack(pop)
static_assert(sizeof(UFI_FILE_HEADER) == 76);
static_assert(sizeof(UFI_IMAGE_HEADER) == 20);

// The controller's identity: the two words of the identity request, split
// into their 16-bit halves (low half of word 0 first).
struct controller_id_t {
  u32 word[4];
};

// The 16-bit byte sum of `length` bytes (0 for length <= 0).
int calcChecksum(const unsigned char* data, int length);
// The first flash directory in the image whose whole record lies in it, or null.
const unsigned char* locateFlashDirectory(const unsigned char* image, int length);
// The name of file `diskNumber` of the set named `name`: the name without its
// extension and without a disk suffix such as "01", then the number as two
// digits and ".UFI" (fw.ufi and fw01.ufi give fw01.UFI). Only the last part
// of a path is looked at. False when the result would not fit a path.
bool createFilename(std::string* dest, const char* name, int diskNumber);

// Display text of an image id (for diagnostics).
const char* ImageIDDescription(u32 imageId);

// One image of a set to be written.
struct UFI_IMAGE_ROW {
  u32 imageId;
  u32 size;
  const unsigned char* data;
};
// Fills the set's header and image headers for `count` rows (at most
// UFI_MAX_IMAGES) with their checksums.
void createHeader(const controller_id_t& id, const UFI_IMAGE_ROW* rows, u32 count, u32 buildNumber,
                  UFI_FILE_HEADER* header, UFI_IMAGE_HEADER* images);
// Writes the set as a new file 1 of `name` (created exclusively, owner-only):
// 0; -5 the file exists (or a link stands in its place); -1 it cannot be
// created; -2 the header could not be written; -3 the data could not.
// A file that was not written whole is removed again.
int writeUFIToFile(const char* name, const UFI_FILE_HEADER& header, const UFI_IMAGE_HEADER* images,
                   const UFI_IMAGE_ROW* rows, u32 count);

// Checks a set held in memory as a load leaves it: the image count, the
// total against `size`, each image inside the set, the set's checksum and
// each image's. 1, or 574 for a set larger than `size`, 595 for the others.
FSA_STATUS UFI_CheckSet(const unsigned char* set, u32 size);

// Loads the UFI set named by fileName into buffer (bufferSize bytes) and
// checks it. 1; 591 a file cannot be opened (or a continuation's title is
// wrong); 592 a read failed or was short; 593 a continuation of another
// build; 594 an image header cannot be read or a continuation is out of
// order; 595 counts, sizes or checksums are wrong; 574 the set does not fit
// the buffer. Nothing is stored beyond the buffer.
FSA_STATUS FsaCreateUFIfromFile(const char* fileName, unsigned char* buffer, u32 bufferSize);

// Reads the open adapter's flash images into a new UFI file named from
// fileName: 1; 589 the identity could not be read; 585 an image read gave
// no bytes; 596 the file exists; 586 it could not be created or written;
// 31 an adapter type whose flash this cannot save.
FSA_STATUS FsaReadFlashToFile(void* handle, const char* fileName);

// Works on the set a load left in buffer (bufferSize bytes). mode 1 writes
// each image into the controller's flash and reads it back (needs a
// read-write open); mode 0 compares the flash with the set. 1; 590 update
// of a set made for another controller; 573 an image could not be written
// (its transfer is never completed); 588 an image read back differs; 587
// compare found a difference; 589 the identity could not be read; 572 the
// set holds no image of a kind this program writes or compares (nothing
// was done).
FSA_STATUS FsaUpdateFlashImages(unsigned char* buffer, u32 bufferSize, unsigned int mode, void* handle);

// The pieces of the calls above, for the adapter the caller holds.
// Reads up to `length` bytes of the BIOS or the firmware image; the bytes
// read (a failed request ends the image there).
int readBIOS(FSAAPI_CONTEXT* ctx, unsigned char* dest, int length);
int readFLASH(FSAAPI_CONTEXT* ctx, unsigned char* dest, int length);
// Sends an image in pieces, then completes the transfer: 0; otherwise
// nonzero, and a transfer with a failed piece is never completed.
int flash_chunks(const unsigned char* data, int size, FSAAPI_CONTEXT* ctx);
// Reads an image back and compares: 0 equal, -1 a piece differs, the bytes
// left when a read failed.
int compare_chunks(const unsigned char* data, int size, u32 readFunction, FSAAPI_CONTEXT* ctx);
