// Adapter enumeration: a callback per adapter the caller could open, then a
// final call with status 4.
#pragma once

#include <cwchar>

#include "api/fsa_types.h"
#include "port/faux_hwcomm.h"

typedef FSA_STATUS (*FSA_ENUM_CALLBACK)(FSA_STATUS status, FSA_ADAPTER_ENUM_INFO* info, void* data);

FSA_STATUS FsaEnumAdaptersA(const char* host, const char* domain, void* data,
                            FSA_ENUM_CALLBACK callback);
FSA_STATUS FsaEnumAdaptersW(const wchar_t* host, const wchar_t* domain, void* data,
                            FSA_ENUM_CALLBACK callback);
FSA_STATUS FsaLocalEnumAdapters(void* data, FSA_ENUM_CALLBACK callback);
FSA_STATUS LocalEnumAdapters(int noPartner, void* data, FSA_ENUM_CALLBACK callback);
FSA_STATUS FsaGetLocalAdapterInfo(unsigned index, FSA_ADAPTER_ENUM_INFO* info);
