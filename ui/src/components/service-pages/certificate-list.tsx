// The issued certificates: one folding card each (one open at a time), with their files.
import { ChevronDown, ChevronRight, Copy, FolderOpen, RefreshCw, Trash2 } from "lucide-react";
import { useState } from "react";
import { Button } from "@/components/ui/button";
import { Dialog } from "@/components/ui/dialog";
import { Spinner } from "@/components/ui/spinner";
import { copyAndTell, openPath } from "@/lib/path-actions";
import { certificateFileRows } from "@/lib/ssl-page";
import type { Certificate } from "@/types/web";

const INSTALL_NOTES = [
  "1. 首次使用需要将 CA 证书添加到系统信任",
  "2. Nginx: 使用 PEM 格式，配置 ssl_certificate 和 ssl_certificate_key",
  "3. Apache: 使用 CRT + KEY，配置 SSLCertificateFile 和 SSLCertificateKeyFile",
  "4. IIS: 导入 PFX 文件到证书存储",
];

function FileRow({ label, path }: { label: string; path: string }) {
  return (
    <div className="flex items-center gap-2 rounded-md bg-content2 px-2 py-1.5" data-testid="certificate-file">
      <div className="min-w-0 flex-1">
        <div className="text-xs font-medium">{label}</div>
        <div className="truncate font-mono text-xs text-muted" title={path}>
          {path}
        </div>
      </div>
      <Button variant="ghost" size="icon" aria-label={`复制 ${label}`} onClick={() => copyAndTell(path, "路径已复制到剪贴板")}>
        <Copy className="h-3.5 w-3.5" />
      </Button>
      <Button
        variant="ghost"
        size="icon"
        aria-label={`打开 ${label}`}
        onClick={() => openPath(path, "打开文件夹失败:", "打开文件夹失败")}
      >
        <FolderOpen className="h-3.5 w-3.5" />
      </Button>
    </div>
  );
}

function CertificateCard({
  certificate,
  open,
  onToggle,
  onDelete,
}: {
  certificate: Certificate;
  open: boolean;
  onToggle: () => void;
  onDelete: () => void;
}) {
  const names = certificate.subjectAltNames ?? [];
  return (
    <div className="rounded-md border border-divider" data-testid="certificate-card">
      <div
        role="button"
        tabIndex={0}
        aria-expanded={open}
        className="flex cursor-pointer items-center gap-2 px-3 py-2"
        onClick={onToggle}
        onKeyDown={(e) => {
          if (e.key === "Enter" || e.key === " ") {
            e.preventDefault();
            onToggle();
          }
        }}
      >
        {open ? <ChevronDown className="h-4 w-4" /> : <ChevronRight className="h-4 w-4" />}
        <span className="min-w-0 flex-1 truncate font-mono text-sm">{certificate.domain}</span>
        {names.length > 0 && (
          <span className="rounded-full bg-content3 px-2 py-0.5 text-xs">{`+${names.length} SAN`}</span>
        )}
        <Button
          variant="ghost"
          size="icon"
          aria-label={`删除 ${certificate.domain}`}
          onClick={(e) => {
            e.stopPropagation();
            onDelete();
          }}
          onKeyDown={(e) => e.stopPropagation()}
        >
          <Trash2 className="h-4 w-4 text-danger" />
        </Button>
      </div>
      {open && (
        <div className="space-y-2 border-t border-divider px-3 py-2 text-xs">
          <div>
            <span className="text-muted">序列号: </span>
            <span className="break-all font-mono">{certificate.serialNumber}</span>
          </div>
          {names.length > 0 && (
            <div>
              <div className="text-muted">SAN:</div>
              {names.map((name) => (
                <div key={name} className="font-mono">
                  {name}
                </div>
              ))}
            </div>
          )}
          <div className="font-medium">证书文件</div>
          {certificateFileRows(certificate).map((row) => (
            <FileRow key={row.label} {...row} />
          ))}
        </div>
      )}
    </div>
  );
}

export function CertificateList({
  certificates,
  isLoading,
  onRefresh,
  onDelete,
}: {
  certificates: Certificate[];
  isLoading: boolean;
  onRefresh: () => void;
  onDelete: (domain: string) => Promise<void>;
}) {
  const [openId, setOpenId] = useState<string | undefined>(undefined);
  const [deleting, setDeleting] = useState<string | undefined>(undefined);

  if (isLoading) {
    return (
      <div className="flex justify-center py-6">
        <Spinner className="h-6 w-6 border-2" />
      </div>
    );
  }
  if (certificates.length === 0) {
    return (
      <div className="py-6 text-center text-sm text-muted">
        <div>暂无证书</div>
        <div className="mt-1 text-xs">点击上方按钮签发新证书</div>
      </div>
    );
  }
  const confirmDelete = () => {
    const domain = deleting;
    setDeleting(undefined);
    if (domain !== undefined) void onDelete(domain);
  };
  return (
    <div className="space-y-2">
      <div className="flex items-center justify-between text-xs text-muted">
        <span>{`共 ${certificates.length} 个证书`}</span>
        <Button variant="ghost" size="sm" onClick={onRefresh}>
          <RefreshCw className="h-3.5 w-3.5" />
          刷新
        </Button>
      </div>
      {certificates.map((certificate) => (
        <CertificateCard
          key={certificate.id}
          certificate={certificate}
          open={openId === certificate.id}
          onToggle={() => setOpenId(openId === certificate.id ? undefined : certificate.id)}
          onDelete={() => setDeleting(certificate.domain)}
        />
      ))}
      <div className="rounded-md bg-content2 p-3 text-xs">
        <div className="mb-1 font-medium">安装说明</div>
        {INSTALL_NOTES.map((line) => (
          <div key={line} className="text-muted">
            {line}
          </div>
        ))}
      </div>
      <Dialog
        open={deleting !== undefined}
        onOpenChange={(next) => !next && setDeleting(undefined)}
        title="确认删除证书？"
        description={`将删除 ${deleting ?? ""} 的证书及所有相关文件，此操作不可恢复。`}
        footer={
          <>
            <Button variant="outline" onClick={() => setDeleting(undefined)}>
              取消
            </Button>
            <Button className="bg-danger hover:bg-danger/90" onClick={confirmDelete}>
              删除
            </Button>
          </>
        }
      />
    </div>
  );
}
