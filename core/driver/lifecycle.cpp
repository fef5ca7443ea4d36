// Module load and unload: the control device poeDev and nothing else. The
// MCU, its link and the bus lock are left alone until bring-up.
#include "driver/globals.h"
#include "driver/log.h"
#include "driver/core.h"

extern "C" int custom_poe_mapper_module_init(void)
{
    // Table commands do nothing until user space registers the table.
    g_poeOpsFun = poe_mapper_ops_t{};

    int rc = poe_plat_chrdev_alloc(&poeDev_major);
    if (rc != 0) {
        poe_log_plain("fail to Allocate the poeDev device\r\n");
        return rc;
    }

    g_poeDev = poe_plat_dev_alloc();
    if (g_poeDev == nullptr) {
        poe_plat_chrdev_release(poeDev_major);
        return -POE_ENOMEM;
    }

    poe_plat_cdev_init(g_poeDev);
    rc = poe_plat_cdev_add(g_poeDev, poeDev_major);
    if (rc != 0) {
        poe_log_plain("dev %s(%d) adding error\n", "poeDev", static_cast<int>(poeDev_major));
        poe_plat_dev_free(g_poeDev);
        g_poeDev = nullptr;
        poe_plat_chrdev_release(poeDev_major);
        return rc;
    }

    poe_log_plain("Customized PoE Driver Initialized\r\n");
    return 0;
}

extern "C" void custom_poe_mapper_module_exit(void)
{
    poe_plat_cdev_del(g_poeDev);
    poe_plat_dev_free(g_poeDev);
    g_poeDev = nullptr;
    poe_plat_chrdev_release(poeDev_major);
    poe_log_plain("Customized PoE Driver Exit\n");
}
