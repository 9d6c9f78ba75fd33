// The published IIDs and CLSIDs of the COM runtime's interfaces and classes.
#include "wxp/com_runtime.h"

#define WXP_COM_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  EXTERN_C WXP_API const GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
#define WXP_OLE_GUID(name, l) WXP_COM_GUID(name, l, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)

WXP_OLE_GUID(IID_IStream, 0x0000000C);
WXP_OLE_GUID(IID_IBindCtx, 0x0000000E);
WXP_OLE_GUID(IID_IMoniker, 0x0000000F);
WXP_OLE_GUID(IID_IRunningObjectTable, 0x00000010);
WXP_OLE_GUID(IID_IEnumUnknown, 0x00000100);
WXP_OLE_GUID(IID_IEnumString, 0x00000101);
WXP_OLE_GUID(IID_IEnumMoniker, 0x00000102);
WXP_OLE_GUID(IID_IPersistStream, 0x00000109);
WXP_OLE_GUID(IID_IPersist, 0x0000010C);
WXP_OLE_GUID(IID_IParseDisplayName, 0x0000011A);
WXP_OLE_GUID(IID_IOleContainer, 0x0000011B);
WXP_OLE_GUID(IID_IOleItemContainer, 0x0000011C);
WXP_OLE_GUID(IID_IRunnableObject, 0x00000126);
WXP_OLE_GUID(IID_IGlobalInterfaceTable, 0x00000146);
WXP_COM_GUID(IID_ISequentialStream, 0x0C733A30, 0x2A1C, 0x11CE, 0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D);

WXP_OLE_GUID(CLSID_FileMoniker, 0x00000303);
WXP_OLE_GUID(CLSID_ItemMoniker, 0x00000304);
WXP_OLE_GUID(CLSID_CompositeMoniker, 0x00000309);
WXP_OLE_GUID(CLSID_StdGlobalInterfaceTable, 0x00000323);
