/* A frei0r host that ends its instance as the process exits: from an atexit
   handler registered before f0r_init, so the handler runs after the
   destructors of every static the plug-in's libraries made. The plug-in's
   tables must outlive those destructors. Exit status 0 when the frame drew
   and the handler ran; a sanitizer reports any use of freed memory.

   Usage: exit_host PLUGIN.so */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include <frei0r.h>

static void (*destruct)(f0r_instance_t);
static void (*deinit)(void);
static f0r_instance_t instance;

static void EndAtExit(void) {
  destruct(instance);
  deinit();
  fputs("exit_host: instance freed at exit\n", stderr);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fputs("usage: exit_host PLUGIN.so\n", stderr);
    return 2;
  }
  atexit(EndAtExit);
  void* plugin = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (plugin == NULL) {
    fprintf(stderr, "exit_host: %s\n", dlerror());
    return 1;
  }
  int (*init)(void) = (int (*)(void))dlsym(plugin, "f0r_init");
  f0r_instance_t (*construct)(unsigned, unsigned) = (f0r_instance_t(*)(unsigned, unsigned))dlsym(plugin,
                                                                                                 "f0r_construct");
  void (*update2)(f0r_instance_t, double, const uint32_t*, const uint32_t*, const uint32_t*,
                  uint32_t*) = (void (*)(f0r_instance_t, double, const uint32_t*, const uint32_t*, const uint32_t*,
                                         uint32_t*))dlsym(plugin, "f0r_update2");
  void (*set_param)(f0r_instance_t, f0r_param_t,
                    int) = (void (*)(f0r_instance_t, f0r_param_t, int))dlsym(plugin, "f0r_set_param_value");
  destruct = (void (*)(f0r_instance_t))dlsym(plugin, "f0r_destruct");
  deinit = (void (*)(void))dlsym(plugin, "f0r_deinit");
  if (!init || !construct || !update2 || !set_param || !destruct || !deinit || init() != 1) {
    fputs("exit_host: the plug-in did not load\n", stderr);
    return 1;
  }
  enum { kWidth = 64, kHeight = 48 };
  static uint32_t a[kWidth * kHeight], b[kWidth * kHeight], out[kWidth * kHeight];
  for (int i = 0; i < kWidth * kHeight; ++i) a[i] = 0xFF000000u | (uint32_t)i, b[i] = 0xFFFFFFFFu;
  instance = construct(kWidth, kHeight);
  if (instance == NULL) {
    fputs("exit_host: f0r_construct failed\n", stderr);
    return 1;
  }
  f0r_param_double progress = 0.5;
  set_param(instance, &progress, 0);
  update2(instance, 0.0, a, b, NULL, out);
  int mixed = 0;
  for (int i = 0; i < kWidth * kHeight; ++i) mixed += out[i] == 0xFFFFFFFFu;
  if (mixed == 0) {
    fputs("exit_host: the frame shows no tile of B\n", stderr);
    return 1;
  }
  return 0;
}
