// The leak check's host: loads the built library, runs a busy poll session
// against the device model (every list in use, every data type, lost and
// corrupt replies that make requests fail and purge the lists), leaves work
// queued and a frame outstanding, and unloads the library; several times.
// Run under valgrind's memcheck (tests/soak/CMakeLists.txt), any definite or
// indirect leak or any memory error fails it.
//
//   leakcheck [cycles] [exchanges per cycle]
#include <cstdio>
#include <cstdlib>
#include <random>

#include <dlfcn.h>

#include "corvalin/Corvalin"
#include "sim/DeviceModel.h"
#include "tests/support/Records.h"

namespace {

int finished = 0;
int changed = 0;
void onFinish(int, int, int, int)
{
    ++finished;
}
void onChange(QList<VarInfo> *, int, int)
{
    ++changed;
}

struct Exports
{
    SetComInfoFn setComInfo;
    RegistCallBackFuncIntfFn registerCallbacks;
    ComCommunicationFn comCommunication;
    DataComFn dataCom;
    AddListReadVarFn addRead;
    AddListWriteVarFn addWrite;
    AddListOnceReadVarFn addOnce;
    ReCreatReadVarListFn rebuild;
    GetRegisterDataFn getData;
    SetRegisterDataFn setData;
};

template <typename Fn>
Fn resolve(void *lib, const char *name)
{
    Fn fn = reinterpret_cast<Fn>(dlsym(lib, name));
    if (!fn) {
        std::fprintf(stderr, "leakcheck: %s is missing\n", name);
        std::exit(2);
    }
    return fn;
}

VarInfo variable(int dataType, const char *addr, int station, int count)
{
    const int regAddr = dataType == 0 ? QString(addr).toInt() : QString(addr).toInt(nullptr, 16);
    VarInfo v = Records::variable(dataType, regAddr, station, count);
    v.addrText = QString(addr);
    v.hostText = QString("screen 1 / %1").arg(addr);
    return v;
}

// One load, session and unload. Returns the exchanges made.
int cycle(const Exports &x, int exchanges, std::mt19937 &rng)
{
    ComInfo com = ComInfo();
    com.blockLen = 4;
    com.stationNo = 1;
    com.retryLimit = 1;
    com.multiStation = 1;
    com.writeMode = 2;
    x.setComInfo(&com);
    x.registerCallbacks(&onFinish, &onChange);

    QList<VarDefInfo> defs;
    const char *addrs[] = {"100", "102", "200", "7095", "12"};
    for (int type = 0; type <= 5; ++type) {
        for (int station = 1; station <= 2; ++station) {
            VarDefInfo d = VarDefInfo();
            d.dataType = uchar(type);
            d.stationNo = uchar(station);
            d.addrText = QString(type == 0 ? "25" : addrs[type % 4]);
            d.hostText = QString("def %1").arg(type);
            d.count = type == 2 || type >= 4 ? 2 : 1;
            defs.append(d);
        }
    }
    QList<VarDefInfo *> pointers;
    for (int i = 0; i < defs.size(); ++i)
        pointers.append(&defs[i]);

    Device::DeviceModel device;
    int made = 0;
    for (int i = 0; i < exchanges; ++i) {
        switch (i % 97) {
        case 0: x.rebuild(&pointers); break;
        case 10: {
            VarInfo v = variable(1, "300", 1 + i % 2, 6);
            v.ownerKind = 2;
            v.ownerId = i;
            x.addOnce(&v, 0);
            VarInfo bits = variable(0, "12", 2, 9);
            bits.ownerKind = 3;
            x.addOnce(&bits, 0);
            break;
        }
        case 20: {
            QString text("1A0"), host("w");
            QByteArray value(12, char(i));
            x.setData(&host, 1 + i % 5, &text, 1 + i % 2, &value, 6, 1, i);
            QString bit("25");
            QByteArray one(1, '\1');
            x.setData(&host, 0, &bit, 1, &one, 1, 1, i);
            break;
        }
        case 30: {
            VarInfo w = variable(2, "400", 2, 2);
            w.isWrite = 1;
            w.value = QByteArray("\x01\x02\x03\x04", 4);
            x.addWrite(&w, i % 2);
            VarInfo r = variable(5, "200", 1, 2);
            x.addRead(&r);
            break;
        }
        case 40: {
            QString text("100");
            QByteArray out(3, 'x');
            x.getData(0, 1, &text, 1, &out, 8);
            break;
        }
        default: break;
        }

        FrameInfo *frame = x.comCommunication();
        if (!frame)
            continue;
        QByteArray reply = device.respond(frame->frame.left(frame->frameLen));
        const unsigned roll = rng() % 100;
        if (roll < 10)
            reply.clear();
        else if (roll < 14 && !reply.isEmpty())
            reply[reply.size() - 1] = char(~reply.at(reply.size() - 1));
        x.dataCom(&reply, reply.size());
        ++made;
    }
    // Unload with work still queued and a frame outstanding.
    VarInfo w = variable(3, "500", 1, 1);
    w.isWrite = 1;
    w.value = QByteArray(2, '\x7f');
    x.addWrite(&w, 1);
    x.comCommunication();
    return made;
}

} // namespace

int main(int argc, char **argv)
{
    const int cycles = argc > 1 ? std::atoi(argv[1]) : 5;
    const int exchanges = argc > 2 ? std::atoi(argv[2]) : 3000;
    std::mt19937 rng(5);
    long total = 0;
    for (int c = 0; c < cycles; ++c) {
        void *lib = dlopen(CORVALIN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            std::fprintf(stderr, "leakcheck: %s\n", dlerror());
            return 2;
        }
        const Exports x = {resolve<SetComInfoFn>(lib, "SetComInfo"),
                           resolve<RegistCallBackFuncIntfFn>(lib, "RegistCallBackFuncIntf"),
                           resolve<ComCommunicationFn>(lib, "ComCommunication"),
                           resolve<DataComFn>(lib, "DataCom"),
                           resolve<AddListReadVarFn>(lib, "AddListReadVar"),
                           resolve<AddListWriteVarFn>(lib, "AddListWriteVar"),
                           resolve<AddListOnceReadVarFn>(lib, "AddListOnceReadVar"),
                           resolve<ReCreatReadVarListFn>(lib, "ReCreatReadVarList"),
                           resolve<GetRegisterDataFn>(lib, "GetRegisterData"),
                           resolve<SetRegisterDataFn>(lib, "SetRegisterData")};
        total += cycle(x, exchanges, rng);
        dlclose(lib);
        // The library must really be gone, its driver object destroyed.
        if (void *still = dlopen(CORVALIN_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD)) {
            dlclose(still);
            std::fprintf(stderr, "leakcheck: the library stayed loaded after dlclose\n");
            return 2;
        }
    }
    std::printf("leakcheck: %d load/session/unload cycles, %ld exchanges, %d one-shot groups finished, "
                "%d change notices\n",
                cycles, total, finished, changed);
    return 0;
}
