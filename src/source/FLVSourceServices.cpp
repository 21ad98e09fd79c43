// The source's metadata and property-handler services, from what the open collected.
#include "source/FLVSource.h"
#include "source/FileMetadata.h"
#include "source/FilePropertyStore.h"
#include "support/Result.h"

HRESULT FLVSource::GetMetadataService(REFGUID service, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // Held until the return, so the shutdown check, the descriptor test and the copying of
    // Metadata all happen under one hold of the lock.
    AutoLock lock(Lock);
    RETURN_IF_FAILED(CheckShutdown());
    if (!PresentationDescriptor)
        return MF_E_NOT_INITIALIZED;
    if (IsEqualGUID(service, MF_METADATA_PROVIDER_SERVICE))
        return MetadataProvider::Create(Metadata, riid, ppv);
    // GetService forwards only two services here, so this one is the property handler.
    return FilePropertyStore::Create(PresentationDescriptor, Metadata, riid, ppv);
}
