// The preview's manager (the drawing tree and the data holder) and the data
// holder that reads the settings into the preview record.
#pragma once

#include "ui/layoutview/lvu_view.h"

class CLvuDataHolder {
 public:
  CLvuDataHolder() : m_data{} {}
  virtual ~CLvuDataHolder() = default;
  CLvuDataHolder(const CLvuDataHolder&) = delete;
  CLvuDataHolder& operator=(const CLvuDataHolder&) = delete;
  // Re-reads every setting; FALSE (traced) when the paper is not usable.
  virtual BOOL Update(LayoutViewHandle* handle);
  virtual BOOL GetData(LvuPreviewData* out);

 private:
  BOOL ReadGeometry(LayoutViewHandle* handle);
  BOOL ReadPaperName(LayoutViewHandle* handle);

  LvuPreviewData m_data;
};

// The turn edge of the table of duplex, orientation and pages per sheet (0 none).
int lvuTurnEdge(int duplex, int orientation, int pagesPerSheet);

class CLvuManager {
 public:
  CLvuManager() = default;
  virtual ~CLvuManager();
  CLvuManager(const CLvuManager&) = delete;
  CLvuManager& operator=(const CLvuManager&) = delete;
  virtual BOOL Init(LayoutViewHandle* handle);
  virtual BOOL Draw(LayoutViewHandle* handle);
  virtual BOOL Release(LayoutViewHandle* handle);
  virtual BOOL Update(LayoutViewHandle* handle);
  virtual BOOL CreateInstances(LayoutViewHandle* handle);

 private:
  CLvuRootFrame* m_root = nullptr;
  CLvuDataHolder* m_holder = nullptr;
};
