// Addresses behind the quick buttons of the Node.js and Python pages.

export const NPM_REGISTRIES = {
  official: "https://registry.npmjs.org/",
  taobao: "https://registry.npmmirror.com/",
  alibaba: "https://registry.npm.alibaba-inc.com/",
} as const;

export const PIP_INDEXES = {
  official: "https://pypi.org/simple",
  tsinghua: "https://pypi.tuna.tsinghua.edu.cn/simple",
  aliyun: "https://mirrors.aliyun.com/pypi/simple",
} as const;

export const PIP_HOSTS = {
  tsinghua: "pypi.tuna.tsinghua.edu.cn",
  aliyun: "mirrors.aliyun.com",
} as const;
