#include "common/datamodel/CDecompressFileInfo.h"

CDecompressFileInfo::CDecompressFileInfo() {}

CDecompressFileInfo::~CDecompressFileInfo() {}
