// A job's upload rows queued on its write-behind (CStoreWriteBehind): each write stores
// the state its records have when it runs. One key per row, so a row queued again before
// its write ran is written once.
#pragma once

#include <string>

#include <boost/shared_ptr.hpp>

class CFileInfo;
class CFileSlice;
class CStoreWriteBehind;

namespace upload_row_writes {

void QueueFileInfo(CStoreWriteBehind& writes, const std::string& transferId, const boost::shared_ptr<CFileInfo>& file);
void QueueFileSlice(CStoreWriteBehind& writes, const std::string& transferId, const boost::shared_ptr<CFileInfo>& file,
                    const boost::shared_ptr<CFileSlice>& slice);
void QueueFileSlices(CStoreWriteBehind& writes, const std::string& transferId,
                     const boost::shared_ptr<CFileInfo>& file);

}  // namespace upload_row_writes
