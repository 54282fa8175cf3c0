# GNU make list for 7-Zip's extraction-only library (7zxa.dll) with MinGW:
# 7z archives, and the WIM, ISO and UDF images that installer environments
# come in (the USB maker reads boot files from them).
#
# 7-Zip ships this bundle with an nmake makefile only; this file is its
# object list plus the WIM, ISO and UDF handlers, in the form of the gcc
# makefiles, and takes its compile and link
# rules from 7-Zip's own CPP/7zip/7zip_gcc.mak. build.sh runs it as
#   make -C <source>/CPP/7zip/Bundles/Format7zExtract -f <this file> O=<objects> ...
# so the relative paths below are those of that bundle folder.

PROG = 7zxa
DEF_FILE = ../../Archive/Archive2.def
IS_MINGW = 1

LOCAL_FLAGS = \
  -DZ7_EXTRACT_ONLY \

COMMON_OBJS = \
  $O/CRC.o \
  $O/CrcReg.o \
  $O/IntToString.o \
  $O/MyString.o \
  $O/MyMap.o \
  $O/MyVector.o \
  $O/MyXml.o \
  $O/NewHandler.o \
  $O/Sha1Prepare.o \
  $O/Sha1Reg.o \
  $O/Sha256Prepare.o \
  $O/Sha256Reg.o \
  $O/StringConvert.o \
  $O/StringToInt.o \
  $O/UTFConvert.o \
  $O/Wildcard.o \

WIN_OBJS = \
  $O/PropVariant.o \
  $O/PropVariantConv.o \
  $O/PropVariantUtils.o \
  $O/Synchronization.o \
  $O/System.o \
  $O/TimeUtils.o \

7ZIP_COMMON_OBJS = \
  $O/CreateCoder.o \
  $O/CWrappers.o \
  $O/InBuffer.o \
  $O/FilterCoder.o \
  $O/LimitedStreams.o \
  $O/MethodId.o \
  $O/MethodProps.o \
  $O/OutBuffer.o \
  $O/ProgressUtils.o \
  $O/PropId.o \
  $O/StreamBinder.o \
  $O/StreamObjects.o \
  $O/StreamUtils.o \
  $O/UniqBlocks.o \
  $O/VirtThread.o \

AR_OBJS = \
  $O/ArchiveExports.o \
  $O/DllExports2.o \

AR_COMMON_OBJS = \
  $O/CoderMixer2.o \
  $O/DummyOutStream.o \
  $O/FindSignature.o \
  $O/HandlerOut.o \
  $O/InStreamWithCRC.o \
  $O/ItemNameUtils.o \
  $O/MultiStream.o \
  $O/OutStreamWithCRC.o \
  $O/OutStreamWithSha1.o \
  $O/ParseProperties.o \

7Z_OBJS = \
  $O/7zCompressionMode.o \
  $O/7zDecode.o \
  $O/7zExtract.o \
  $O/7zHandler.o \
  $O/7zHeader.o \
  $O/7zIn.o \
  $O/7zProperties.o \
  $O/7zRegister.o \

ISO_OBJS = \
  $O/IsoHandler.o \
  $O/IsoHeader.o \
  $O/IsoIn.o \
  $O/IsoRegister.o \

UDF_OBJS = \
  $O/UdfHandler.o \
  $O/UdfIn.o \

WIM_OBJS = \
  $O/WimHandler.o \
  $O/WimHandlerOut.o \
  $O/WimIn.o \
  $O/WimRegister.o \

COMPRESS_OBJS = \
  $O/CodecExports.o \
  $O/Bcj2Coder.o \
  $O/Bcj2Register.o \
  $O/BcjCoder.o \
  $O/BcjRegister.o \
  $O/BitlDecoder.o \
  $O/BranchMisc.o \
  $O/BranchRegister.o \
  $O/ByteSwap.o \
  $O/BZip2Crc.o \
  $O/BZip2Decoder.o \
  $O/BZip2Register.o \
  $O/CopyCoder.o \
  $O/CopyRegister.o \
  $O/DeflateDecoder.o \
  $O/DeflateRegister.o \
  $O/DeltaFilter.o \
  $O/Lzma2Decoder.o \
  $O/Lzma2Register.o \
  $O/LzmaDecoder.o \
  $O/LzmaRegister.o \
  $O/LzOutWindow.o \
  $O/LzmsDecoder.o \
  $O/LzxDecoder.o \
  $O/PpmdDecoder.o \
  $O/PpmdRegister.o \
  $O/XpressDecoder.o \

CRYPTO_OBJS = \
  $O/7zAes.o \
  $O/7zAesRegister.o \
  $O/MyAes.o \
  $O/MyAesReg.o \
  $O/RandGen.o \

# The assembler variants of the *Opt files are not used: their C versions
# need no assembler beyond the compiler.
C_OBJS = \
  $O/7zCrc.o \
  $O/7zCrcOpt.o \
  $O/7zStream.o \
  $O/Aes.o \
  $O/AesOpt.o \
  $O/Alloc.o \
  $O/Bcj2.o \
  $O/Bra.o \
  $O/Bra86.o \
  $O/BraIA64.o \
  $O/CpuArch.o \
  $O/Delta.o \
  $O/HuffEnc.o \
  $O/Sort.o \
  $O/Lzma2Dec.o \
  $O/Lzma2DecMt.o \
  $O/LzmaDec.o \
  $O/MtDec.o \
  $O/Ppmd7.o \
  $O/Ppmd7Dec.o \
  $O/Sha1.o \
  $O/Sha1Opt.o \
  $O/Sha256.o \
  $O/Sha256Opt.o \
  $O/SwapBytes.o \
  $O/Threads.o \

OBJS = \
  $(COMMON_OBJS) \
  $(WIN_OBJS) \
  $(7ZIP_COMMON_OBJS) \
  $(AR_OBJS) \
  $(AR_COMMON_OBJS) \
  $(7Z_OBJS) \
  $(ISO_OBJS) \
  $(UDF_OBJS) \
  $(WIM_OBJS) \
  $(COMPRESS_OBJS) \
  $(CRYPTO_OBJS) \
  $(C_OBJS) \
  $O/resource.o \

include ../../7zip_gcc.mak
