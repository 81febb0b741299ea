// How to make the system trust the CA certificate, for the platform the web view runs on.
import { CheckCircle2, Copy, TriangleAlert } from "lucide-react";
import type { ReactNode } from "react";
import { Button } from "@/components/ui/button";
import { copyAndTell } from "@/lib/path-actions";
import { type TrustPlatform, trustCommands, trustPlatformOf } from "@/lib/ssl-page";

function platformName(): string {
  if (typeof navigator === "undefined") return "";
  return navigator.platform || navigator.userAgent;
}

function CopyLine({ text, told, label }: { text: string; told: string; label: string }) {
  return (
    <div className="mt-1 flex items-center gap-2 rounded-md bg-content3 px-2 py-1">
      <code className="min-w-0 flex-1 break-all text-xs">{text}</code>
      <Button variant="ghost" size="icon" className="h-6 w-6" aria-label={label} onClick={() => copyAndTell(text, told)}>
        <Copy className="h-3.5 w-3.5" />
      </Button>
    </div>
  );
}

const PathLine = ({ certPath }: { certPath: string }) =>
  certPath ? <CopyLine text={certPath} told="路径已复制到剪贴板" label="复制路径" /> : null;

const CommandLine = ({ command }: { command: string }) => (
  <CopyLine text={command} told="命令已复制到剪贴板" label="复制命令" />
);

function Steps({ title, children }: { title: string; children: ReactNode }) {
  return (
    <div className="space-y-1">
      <div className="text-sm font-medium">{title}</div>
      <ol className="list-decimal space-y-1.5 pl-5 text-xs">{children}</ol>
    </div>
  );
}

function Guide({ platform, certPath }: { platform: TrustPlatform; certPath: string }) {
  const commands = trustCommands(certPath);
  if (platform === "mac") {
    return (
      <Steps title="macOS 系统">
        <li>
          双击 CA 证书文件打开钥匙串访问
          <PathLine certPath={certPath} />
        </li>
        <li>
          或使用命令行安装（推荐）:
          <CommandLine command={commands.mac} />
        </li>
        <li>在钥匙串中找到该证书，双击打开</li>
        <li>展开"信任"部分，将"使用此证书时"设置为"始终信任"</li>
        <li>关闭窗口并输入系统密码确认</li>
      </Steps>
    );
  }
  if (platform === "windows") {
    return (
      <Steps title="Windows 系统">
        <li>
          右键点击 CA 证书文件，选择"安装证书"
          <PathLine certPath={certPath} />
        </li>
        <li>
          或使用 PowerShell（管理员权限）:
          <CommandLine command={commands.windows} />
        </li>
        <li>选择"本地计算机"存储位置</li>
        <li>选择"将所有的证书都放入下列存储"</li>
        <li>点击"浏览"并选择"受信任的根证书颁发机构"</li>
        <li>点击"下一步"并完成导入</li>
      </Steps>
    );
  }
  return (
    <div className="space-y-2 text-xs">
      <div className="text-sm font-medium">Linux 系统</div>
      <div>
        Ubuntu/Debian:
        <CommandLine command={commands.debian} />
      </div>
      <div>
        CentOS/RHEL/Fedora:
        <CommandLine command={commands.redhat} />
      </div>
    </div>
  );
}

export function CaTrustGuide({ isInstalled, certPath }: { isInstalled: boolean; certPath: string }) {
  if (isInstalled) {
    return (
      <div className="flex items-center gap-2 rounded-md bg-success/10 p-3 text-sm text-success">
        <CheckCircle2 className="h-4 w-4 shrink-0" />
        CA 证书已安装到系统，浏览器可以信任由此 CA 签发的所有证书
      </div>
    );
  }
  const platform = trustPlatformOf(platformName());
  return (
    <div className="space-y-3" data-testid="ca-trust-guide">
      <div className="flex gap-2 rounded-md bg-warning/10 p-3 text-sm text-warning">
        <TriangleAlert className="mt-0.5 h-4 w-4 shrink-0" />
        <span>CA 证书尚未安装到系统，浏览器将显示证书不受信任警告。 请按照以下步骤安装 CA 证书:</span>
      </div>
      {platform && <Guide platform={platform} certPath={certPath} />}
      <div className="rounded-md bg-content2 p-3 text-xs">
        <div className="mb-1 font-medium">💡 提示:</div>
        <ul className="list-disc space-y-0.5 pl-5 text-muted">
          <li>安装 CA 证书后，所有由此 CA 签发的证书都会被自动信任</li>
          <li>仅需安装一次，之后签发的新证书无需再次安装</li>
          <li>建议定期更新 CA 证书以确保安全性</li>
        </ul>
      </div>
    </div>
  );
}
