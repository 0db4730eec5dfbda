// The change record of a changing library call (fa_change_report.h).
#include "api/fa_change_report.h"

#include <cstring>

#include "api/fa_context.h"
#include "api/fsa_status.h"

namespace {

// Takes the next free slot of the record. When all FSA_CHANGE_ROOM slots are used, it only counts
// the change in `dropped` and returns null, so each caller skips filling it. A slot handed out is
// zeroed first, so any field the caller does not set reads as 0.
FSA_CHANGE* NextChange(FSAAPI_CONTEXT* ctx, FSA_CHANGE_KIND kind) {
  FSA_CHANGE_REPORT& r = ctx->changeReport;
  if (r.count >= FSA_CHANGE_ROOM) {
    ++r.dropped;
    return nullptr;
  }
  FSA_CHANGE* c = &r.changes[r.count++];
  std::memset(c, 0, sizeof(*c));
  c->kind = kind;
  return c;
}

// Zero-fills the field before copying at most 31 characters, so the text is always terminated and
// longer text is cut. A null text leaves the field all zeros.
void CopyText(char (&out)[FSA_CHANGE_TEXT_ROOM], const char* text) {
  std::memset(out, 0, sizeof(out));
  if (text != nullptr) std::strncpy(out, text, sizeof(out) - 1);
}

}  // namespace

// Only the outermost scope, where depth goes from 0 to 1, empties the record; nested scopes add to
// the same record. A null context makes both the constructor and the destructor do nothing.
FSA_CHANGE_SCOPE::FSA_CHANGE_SCOPE(FSAAPI_CONTEXT* ctx) : m_ctx(ctx) {
  if (m_ctx == nullptr) return;
  if (m_ctx->changeDepth++ == 0) std::memset(&m_ctx->changeReport, 0, sizeof(m_ctx->changeReport));
}

// The depth check keeps the unsigned counter from wrapping below zero.
FSA_CHANGE_SCOPE::~FSA_CHANGE_SCOPE() {
  if (m_ctx != nullptr && m_ctx->changeDepth > 0) --m_ctx->changeDepth;
}

void FA_NoteChange(FSAAPI_CONTEXT* ctx, FSA_CHANGE_KIND kind, u32 a, u32 b) {
  FSA_CHANGE* c = NextChange(ctx, kind);
  if (c == nullptr) return;
  c->a = a;
  c->b = b;
}

void FA_NoteDriveChange(FSAAPI_CONTEXT* ctx, FSA_CHANGE_KIND kind, const FSA_STORAGE_DEVICE& drive, u32 a) {
  FSA_CHANGE* c = NextChange(ctx, kind);
  if (c == nullptr) return;
  c->drive = drive;
  c->a = a;
}

void FA_NoteTextChange(FSAAPI_CONTEXT* ctx, FSA_CHANGE_KIND kind, const char* text) {
  FSA_CHANGE* c = NextChange(ctx, kind);
  if (c != nullptr) CopyText(c->text, text);
}

// Searches from the newest entry down, so the last matching change is the one removed. The memmove
// shifts later entries down to keep their order: with count 5 and a match at i = 2, entries 3 and
// 4 move to 2 and 3. `dropped` is left as it is, and no match changes nothing.
void FA_ForgetChange(FSAAPI_CONTEXT* ctx, FSA_CHANGE_KIND kind, u32 a, u32 b) {
  FSA_CHANGE_REPORT& r = ctx->changeReport;
  for (u32 i = r.count; i-- > 0;) {
    if (r.changes[i].kind != kind || r.changes[i].a != a || r.changes[i].b != b) continue;
    std::memmove(&r.changes[i], &r.changes[i + 1], (r.count - i - 1) * sizeof(FSA_CHANGE));
    --r.count;
    return;
  }
}

// FSA_NO_CONTAINER resets the kind to none, but the number is stored either way.
void FA_NoteRefusedContainer(FSAAPI_CONTEXT* ctx, u32 container) {
  ctx->changeReport.refusedKind = container == FSA_NO_CONTAINER ? FSA_REFUSED_NONE : FSA_REFUSED_CONTAINER;
  ctx->changeReport.refusedNumber = container;
}

void FA_NoteRefusedDrive(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE& drive) {
  ctx->changeReport.refusedKind = FSA_REFUSED_DRIVE;
  ctx->changeReport.refusedDrive = drive;
}

void FA_NoteRefusedTask(FSAAPI_CONTEXT* ctx, u32 task) {
  ctx->changeReport.refusedKind = FSA_REFUSED_TASK;
  ctx->changeReport.refusedNumber = task;
}

void FA_NoteRefusedImage(FSAAPI_CONTEXT* ctx, const char* image) {
  ctx->changeReport.refusedKind = FSA_REFUSED_IMAGE;
  CopyText(ctx->changeReport.refusedText, image);
}

const FSA_CHANGE_REPORT& FA_ChangeReport(const FSAAPI_CONTEXT* ctx) { return ctx->changeReport; }

// The caller's report is zeroed before the handle lookup, so a failed lookup still leaves an empty
// record behind. The entry skips the access, paused and peer checks.
FSA_STATUS FsaGetChangeReport(void* handle, FSA_CHANGE_REPORT* report) {
  if (report == nullptr) return FSA_STS_BAD_PARAMETER;
  std::memset(report, 0, sizeof(*report));
  FSA_API_ENTRY entry(handle, FSA_CLASS_NONE, false, false);
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  *report = entry.Context()->changeReport;
  return FSA_STS_SUCCESS;
}

// Does nothing while a changing call is open on the context, so a running call's record is not
// erased under it.
void FsaClearChangeReport(void* handle) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_NONE, false, false);
  if (entry.Status() != FSA_STS_SUCCESS || entry.Context()->changeDepth != 0) return;
  std::memset(&entry.Context()->changeReport, 0, sizeof(entry.Context()->changeReport));
}
